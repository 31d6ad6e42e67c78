# The build links some 140 programs, most of them tests. lld links one in
# about half the CPU time bfd takes, gold in about two thirds; the first the
# compiler accepts is used.
include(CheckLinkerFlag)
option(MORVANE_FAST_LINKER "Link with lld or gold when the compiler accepts it" ON)
if(MORVANE_FAST_LINKER)
  foreach(linker IN ITEMS lld gold)
    check_linker_flag(CXX -fuse-ld=${linker} MORVANE_LINKER_${linker})
    if(MORVANE_LINKER_${linker})
      add_link_options(-fuse-ld=${linker})
      break()
    endif()
  endforeach()
endif()
