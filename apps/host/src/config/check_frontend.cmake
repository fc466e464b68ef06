# Stops the build with a clear message when the front end's npm packages are not installed.
# Run as: cmake -DFRONTEND=<frontend folder> -P check_frontend.cmake
if(NOT EXISTS "${FRONTEND}/node_modules/.bin/vite" OR NOT EXISTS "${FRONTEND}/node_modules/.bin/tsc")
  message(FATAL_ERROR "The front end's npm packages are missing: run scripts/setup "
                      "(it runs `npm ci` in frontend/).")
endif()
