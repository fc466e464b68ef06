# The transfer benchmark moves a file between two engines over a WebSocket into a blob
# store on a real store file, plainly and over a sealed lane, beside curl from lighttpd and
# socat (both installed by scripts/setup).
target_link_libraries(orvane_bench_transfer PRIVATE orvane_testkit orvane_store orvane_runtime
  orvane_sessions orvane_hub orvane_desk_seal)
