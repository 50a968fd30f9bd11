#pragma once
// The agent's exception types. Every failure inside a turn ends up as one of these, or as a
// JSON library exception, and the turn reports its what() text.
#include <stdexcept>

namespace parley {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure of the libcurl request path, re-raised with the transport's own message.
class TransportError : public Error {
 public:
  using Error::Error;
};

}  // namespace parley
