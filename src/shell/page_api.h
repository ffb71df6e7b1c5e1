// The page API every document of the main window gets, the same in every web-view host:
// window.__HALVORNS_IPC__.invoke(name, args) returns a Promise that resolves with the command's
// answer or rejects with its error text; new window.__HALVORNS_IPC__.Channel() makes a channel,
// passed as an argument value, whose onmessage receives the shell's messages in order.
//
// How a call reaches the shell and how answers and channel messages come back depends on the web
// view; the host supplies that part as JavaScript placed in the API's own scope.
#pragma once

#include <string>

namespace halvorns {

// A web view's way between the page API and the shell. Each piece is JavaScript in the API's
// scope, where `settle(answer)` settles a call from {"id", "ok" or "error"} and
// `receive(batch)` takes the shell's channel messages, [[channel, seq, message], ...].
struct PageTransport {
    // Statements run once, before the API is published: they wire what the shell sends to
    // settle() and receive().
    std::string setup;
    // An expression, false in a document that can never reach the shell: its calls are refused
    // before anything is sent.
    std::string reachable = "true";
    // Fields written before each call's id, cmd and args in the JSON sent (such as "doc, ").
    std::string call_fields;
    // An expression that sends the call's JSON text `text`; false when nothing took the call,
    // which is then refused.
    std::string post;
};

std::string page_api_script(const PageTransport& transport);

}  // namespace halvorns
