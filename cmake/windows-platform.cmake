# System libraries of the Windows platform layer.
target_link_libraries(halvorns_platform PRIVATE advapi32 shell32 ole32)
target_link_libraries(halvorns_platform PUBLIC winhttp)
