# Which layer each library target belongs to, and which layers it may link.
# engine is plain C++ and must never see Qt or any layer above it. The allowed
# links are separated by commas: a semicolon would split the rule itself.
set(QUORIN_LAYER_RULES
    "quorin_engine:"
    "quorin_sim:quorin_engine"
    "quorin_bench:quorin_engine"
    "quorin_cli_lib:quorin_engine,quorin_sim"
    "quorin_ui_lib:quorin_engine,quorin_bench,quorin_sim")
set(QUORIN_LAYERS quorin_engine quorin_sim quorin_bench quorin_cli_lib quorin_ui_lib)

function(quorin_check_layers)
  foreach(rule IN LISTS QUORIN_LAYER_RULES)
    string(REGEX REPLACE "[:,]" ";" parts "${rule}")
    list(GET parts 0 target)
    list(LENGTH parts n)
    set(allowed "")
    if(n GREATER 1)
      list(SUBLIST parts 1 -1 allowed)
    endif()
    if(NOT TARGET ${target})
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(NOT links)
      set(links "")
    endif()
    foreach(lib IN LISTS links)
      if(lib MATCHES "^Qt" AND NOT target STREQUAL "quorin_ui_lib")
        message(FATAL_ERROR "${target} links ${lib}: only the window layer may use Qt")
      endif()
      if(lib IN_LIST QUORIN_LAYERS AND NOT lib IN_LIST allowed)
        message(FATAL_ERROR "${target} links ${lib}: layers may only link downwards")
      endif()
    endforeach()
  endforeach()
endfunction()
