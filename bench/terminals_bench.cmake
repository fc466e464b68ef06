# The terminals benchmark runs tmux on a server in a private temporary folder.
target_link_libraries(orvane_bench_terminals PRIVATE orvane_testkit orvane_platform_pty)
