# The store benchmark keeps its file in a private temporary folder.
target_link_libraries(orvane_bench_store PRIVATE orvane_testkit)
