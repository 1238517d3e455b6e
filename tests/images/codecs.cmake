# DDS, JPEG and PNG decoders and the derived textures (included from CMakeLists.txt).
add_library(codec_test_builders STATIC codec_builders.cpp)
target_link_libraries(codec_test_builders PUBLIC PNG::PNG JPEG::JPEG)
pelagic_warnings(codec_test_builders)

pelagic_add_test(codecs_tests
  SOURCES dds_test.cpp jpeg_png_test.cpp png_reader_test.cpp normal_map_test.cpp codec_fixture_test.cpp
  LIBS Pelagic::images images_png_libpng codec_test_builders ZLIB::ZLIB)
target_include_directories(codecs_tests PRIVATE ${PROJECT_SOURCE_DIR}/images/src)
target_compile_definitions(codecs_tests PRIVATE
  PELAGIC_SOURCE_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
  PELAGIC_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")

pelagic_add_test(codecs_gl_tests
  SOURCES codecs_gl_test.cpp
  LIBS Pelagic::images codec_test_builders gl_test_support)
target_include_directories(codecs_gl_tests PRIVATE ${PROJECT_SOURCE_DIR}/images/src)

pelagic_add_test(dds_gl_tests
  SOURCES dds_gl_test.cpp
  LIBS Pelagic::images codec_test_builders gl_test_support)
# The refusal reasons, and the extension seam that hides an extension.
target_include_directories(dds_gl_tests PRIVATE
  ${PROJECT_SOURCE_DIR}/images/src ${PROJECT_SOURCE_DIR}/toolkit/src)
target_compile_definitions(dds_gl_tests PRIVATE
  PELAGIC_SOURCE_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
