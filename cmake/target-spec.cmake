# launcher_check_target_spec(spec)
#
# Refuses, at configure time, a target directory spec that a launcher could not expand
# because of its own text, so a packager finds the mistake before users do: an unknown or empty
# placeholder name (names compare ignoring ASCII case), a "}" that closes nothing, a placeholder
# left open at the end, a name longer than 1023 characters. A launcher would drop an unterminated
# placeholder silently; here it is refused too, since it is almost certainly a typing mistake.
# Failures that depend on the machine (a folder that cannot be had) are left to the launcher.

set(LAUNCHER_PLACEHOLDER_NAMES
  TEMP PROGRAM PROGRAM_BASE PROGRAM_DIR PID HOME CACHE_DIR COMPANY PRODUCT VERSION FILE_VERSION
  PRODUCT_VERSION RANDOM TIME_US TIME
  CACHE INTERNAL "Placeholder names a target spec may use")

function(launcher_check_target_spec spec)
  set(rest "${spec}")
  set(open FALSE)
  set(name "")
  while(NOT rest STREQUAL "")
    # Text up to the next brace is literal outside a placeholder and the name inside one.
    string(FIND "${rest}" "{" openAt)
    string(FIND "${rest}" "}" closeAt)
    if(openAt EQUAL -1 OR (closeAt GREATER -1 AND closeAt LESS openAt))
      set(braceAt ${closeAt})
    else()
      set(braceAt ${openAt})
    endif()
    if(braceAt EQUAL -1)
      set(chunk "${rest}")
      set(rest "")
    else()
      string(SUBSTRING "${rest}" 0 ${braceAt} chunk)
      string(SUBSTRING "${rest}" ${braceAt} -1 rest)
    endif()
    if(open)
      string(APPEND name "${chunk}")
    endif()
    if(rest STREQUAL "")
      break()
    endif()
    string(SUBSTRING "${rest}" 0 1 brace)
    string(SUBSTRING "${rest}" 1 -1 rest)
    if(brace STREQUAL "{")
      set(open TRUE)
      set(name "")
      continue()
    endif()
    if(NOT open)
      message(FATAL_ERROR "Target spec '${spec}': a '}' closes no placeholder.")
    endif()
    string(LENGTH "${name}" nameLength)
    if(nameLength EQUAL 0)
      message(FATAL_ERROR "Target spec '${spec}': empty placeholder name '{}'.")
    endif()
    if(nameLength GREATER 1023)
      message(FATAL_ERROR
        "Target spec '${spec}': a placeholder name is longer than 1023 characters.")
    endif()
    string(TOUPPER "${name}" upperName)
    list(FIND LAUNCHER_PLACEHOLDER_NAMES "${upperName}" known)
    if(known EQUAL -1 OR upperName MATCHES ";")
      string(REPLACE ";" ", " known "${LAUNCHER_PLACEHOLDER_NAMES}")
      message(FATAL_ERROR "Target spec '${spec}': unknown placeholder '{${name}}' "
        "(known, in any letter case: ${known}).")
    endif()
    set(open FALSE)
  endwhile()
  if(open)
    message(FATAL_ERROR "Target spec '${spec}': placeholder '{${name}' is not closed.")
  endif()
endfunction()
