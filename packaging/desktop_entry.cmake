# Writes the installed desktop entry at install time, when the prefix is known. Run by
# `cmake --install` with CV_IDENTIFIER and CV_ENTRY_TEMPLATE set; the Exec value quotes and
# escapes the program's path as the start-at-login entry does, so a prefix holding blanks or
# other reserved characters still names one program.

# `arg` as one argument of an Exec value: quoted when it holds a reserved character, with
# `"`, `` ` ``, `$` and `\` escaped inside the quotes and `%` doubled.
function(desktop_exec_argument out arg)
  set(needs_quotes FALSE)
  if(arg STREQUAL "" OR arg MATCHES "[ \t\n\"'><~|&;$*?#()`]" OR arg MATCHES "\\\\")
    set(needs_quotes TRUE)
  endif()
  string(REPLACE [[\]] [[\\]] arg "${arg}")
  string(REPLACE [["]] [[\"]] arg "${arg}")
  string(REPLACE [[`]] [[\`]] arg "${arg}")
  string(REPLACE [[$]] [[\$]] arg "${arg}")
  string(REPLACE "%" "%%" arg "${arg}")
  if(needs_quotes)
    set(arg "\"${arg}\"")
  endif()
  # The escapes of a key's value.
  string(REPLACE [[\]] [[\\]] arg "${arg}")
  string(REPLACE "\n" [[\n]] arg "${arg}")
  string(REPLACE "\t" [[\t]] arg "${arg}")
  string(REPLACE "\r" [[\r]] arg "${arg}")
  set(${out} "${arg}" PARENT_SCOPE)
endfunction()

set(entry_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${CV_DATADIR}/applications")
desktop_exec_argument(CV_PROGRAM "${CMAKE_INSTALL_PREFIX}/${CV_BINDIR}/cindervale")
message(STATUS "Installing: ${entry_dir}/${CV_IDENTIFIER}.desktop")
configure_file("${CV_ENTRY_TEMPLATE}" "${entry_dir}/${CV_IDENTIFIER}.desktop" @ONLY)
