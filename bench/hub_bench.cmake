# The Hub benchmark keeps its store file in a private temporary folder.
target_link_libraries(orvane_bench_hub PRIVATE orvane_testkit)
