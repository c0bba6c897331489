# Joins the scripts of one page folder into the single script its page slot takes:
# the files named in the folder's order.txt, in that order, one empty line between them.
# Run as: cmake -DDIR=<folder> -DOUT=<file> -P join.cmake
file(STRINGS ${DIR}/order.txt names)
set(text "")
set(first TRUE)
foreach(n ${names})
  if(n STREQUAL "")
    continue()
  endif()
  file(READ ${DIR}/${n} part)
  if(NOT first)
    string(APPEND text "\n")
  endif()
  string(APPEND text "${part}")
  set(first FALSE)
endforeach()
file(WRITE ${OUT} "${text}")
