# Run by CPack on the staged tree before it makes the Debian package: the program and its
# other name move from usr/bin to usr/games, where Debian keeps the binaries of games.
set(staged ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr)
if(NOT EXISTS ${staged}/bin/demotext)
  message(FATAL_ERROR "games_folder.cmake: no usr/bin/demotext in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
file(MAKE_DIRECTORY ${staged}/games)
foreach(name demotext varnolith)
  file(RENAME ${staged}/bin/${name} ${staged}/games/${name})
endforeach()
file(GLOB left ${staged}/bin/*)
if(NOT left)
  file(REMOVE_RECURSE ${staged}/bin)
endif()
