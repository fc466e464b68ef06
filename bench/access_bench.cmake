# The access benchmark keeps its store file in a private temporary folder.
target_link_libraries(orvane_bench_access PRIVATE orvane_testkit orvane_hub orvane_identity
  orvane_store orvane_platform)
