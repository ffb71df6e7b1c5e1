# System libraries of the Windows platform layer. The download mark is the core's
# Zone.Identifier text, so the layer links back to the core (static libraries may cycle).
target_link_libraries(halvorns_platform PRIVATE advapi32 shell32 ole32 halvorns_core)
target_link_libraries(halvorns_platform PUBLIC winhttp)
