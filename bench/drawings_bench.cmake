# The drawings benchmark keeps its Hub's store and its drawings in a private temporary folder.
target_link_libraries(orvane_bench_drawings PRIVATE orvane_testkit orvane_hub orvane_identity orvane_store)
