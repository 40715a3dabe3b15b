# Read by cpack before it builds anything (CPACK_PROJECT_CONFIG_FILE). The local service's update
# key has its private half in the repository: a package whose application accepted it would
# install updates signed by anyone who has read the repository.
if(CPACK_NIMBRA_CARRIES_TEST_KEY)
  message(FATAL_ERROR "this build carries the update test key (NIMBRA_UPDATE_TEST_KEY is on); "
    "package from the release preset: cmake --preset release && cmake --build --preset release "
    "&& cd build/release && cpack")
endif()
