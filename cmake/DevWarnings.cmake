# -DZELMOR_DEV_WARNINGS=ON: the stricter warnings we keep the tree clean of, as errors. On in the
# builds that `make test` and `make sanitize` configure (g++ 12 and clang 14 both compile the tree
# without one); off by default, so that a build with another compiler or version, which may warn
# about things these do not, still completes.
option(ZELMOR_DEV_WARNINGS "Stricter warnings, turned into errors (developer and CI builds)" OFF)

if(ZELMOR_DEV_WARNINGS)
  add_compile_options(
    -Wshadow                          # a local or parameter hiding another name
    -Wextra-semi                      # a stray ';' after a function body or in a class
    -Wnon-virtual-dtor                # a class with virtual functions deleted through its base
    -Woverloaded-virtual              # an overload that hides a base class's virtual function
    -Wsuggest-override                # an override not marked as one
    -Wcast-qual                       # a cast that drops const
    -Wold-style-cast                  # C casts, which do whatever cast compiles
    -Wzero-as-null-pointer-constant
    -Wimplicit-fallthrough
    -Wmissing-declarations            # a global function with no declaration: meant to be static?
    -Wredundant-decls
    -Wundef                           # #if on a macro that is not defined
    -Wdouble-promotion
    -Wmismatched-tags                 # struct declared, class defined
    -Wrange-loop-construct            # a range loop copying each element
    -Werror)
  # g++ names the global function without a declaration -Wmissing-declarations; clang accepts that
  # name for C++ but checks nothing under it, and finds the same functions as -Wmissing-prototypes.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options(-Wmissing-prototypes)
  endif()
endif()
