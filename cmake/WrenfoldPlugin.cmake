# What every importer plug-in is built with, in the tree and against an installed SDK (this file is
# installed with the package configuration).

# wrenfold_plugin_properties(<target>)
# A loadable module named <target>.so (no "lib"), whose symbols are hidden but for the ones the SDK
# header exports (the entry point, the "IMPT" resource, WF_PLUGIN_API functions).
function(wrenfold_plugin_properties target)
  set_target_properties(${target} PROPERTIES PREFIX ""
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # A unique symbol (an inline variable such as std::piecewise_construct) would pin the library in
  # the process for good; plug-ins must unload when their last handle goes.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
endfunction()
