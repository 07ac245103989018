# kestra_export_only_init(target init): the extension module exports its
# init function (PyInit_...) and nothing else, not even the weak template
# instantiations and operator new/delete that the standard library gives
# default visibility. Left exported, a statically linked C++ runtime's symbols
# can bind to another runtime already loaded in the process (a preloaded
# libstdc++ or allocator, a module loaded RTLD_GLOBAL), and an exception
# thrown by one runtime would be unwound by the other. Each linker takes it in
# its own form: a version script for the ELF linkers (GNU ld, gold, lld,
# mold), an exported-symbols option for Apple's. A Windows DLL exports only
# what its code marks for export, which is the init function alone.
include(CheckLinkerFlag)

function(kestra_export_only_init target init)
  if(APPLE)
    target_link_options(${target} PRIVATE "LINKER:-exported_symbol,_${init}")
  elseif(NOT WIN32)
    set(map "${CMAKE_CURRENT_BINARY_DIR}/${target}_exports.map")
    file(WRITE "${map}" "{\n  global: ${init};\n  local: *;\n};\n")
    set(script "LINKER:--version-script=${map}")
    check_linker_flag(CXX "${script}" KESTRA_LINKER_TAKES_VERSION_SCRIPT_${target})
    if(KESTRA_LINKER_TAKES_VERSION_SCRIPT_${target})
      target_link_options(${target} PRIVATE "${script}")
      set_target_properties(${target} PROPERTIES LINK_DEPENDS "${map}")
    else()
      message(WARNING "kestra: the linker takes no version script; symbols of default "
                      "visibility besides ${init} stay exported from ${target}")
    endif()
  endif()
endfunction()
