# Read by ctest after the discovered test cases: the longest cases start
# first, so that a parallel run does not end waiting on one of them.
set_tests_properties(
  PellixEpubCheck.EveryWrittenBookValidates
  HnswQuery.RecallOnClusteredVectors
  PROPERTIES COST 1000)
