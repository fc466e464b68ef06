# The bridge benchmark runs the built orvane_cli against the agent endpoint's stand-in.
target_compile_definitions(${target} PRIVATE
  ORVANE_CLI="$<TARGET_FILE:orvane_cli>"
  FAKE_APP="${CMAKE_SOURCE_DIR}/apps/host/cli/src/testdata/fake_app.py")
target_link_libraries(${target} PRIVATE orvane_http)
add_dependencies(${target} orvane_cli)
