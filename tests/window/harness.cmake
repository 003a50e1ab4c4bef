# The window tests' harness (desktop, process, fixtures) as one static library, window_harness, for the window tests
# and the tools that drive the program on a private X server. Each of them includes this file: the packages are
# found in each one's scope (PkgConfig::TEST_XCB, the image library's targets), the library is defined once.
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TEST_XCB REQUIRED IMPORTED_TARGET xcb xcb-randr)

if(NOT TARGET window_harness)
  add_library(window_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/desktop.cpp ${CMAKE_CURRENT_LIST_DIR}/process.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/fixtures.cpp)
  target_include_directories(window_harness PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(window_harness PUBLIC viewer_parts opencv_imgproc opencv_imgcodecs PkgConfig::TEST_XCB)
endif()
