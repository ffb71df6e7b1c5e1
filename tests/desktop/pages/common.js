// Sends one result object to the test server.
window.report = (name, value) => {
  const base = window.reportBase || `${location.protocol}//${location.host}`;
  return fetch(`${base}/report?name=${encodeURIComponent(name)}`, {
    method: 'POST', mode: 'no-cors', body: JSON.stringify(value),
  }).catch(() => {});
};
