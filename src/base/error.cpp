/*
 * The shared EOF sentinel: one static node, so Error::is can match it.
 */
#include "base/error.hpp"

namespace zelmor {

const Error& errEOF() {
  static const Error e("EOF");
  return e;
}

}  // namespace zelmor
