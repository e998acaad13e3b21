// A PDB type that has no exact host type string.
#pragma once

#include <exception>

class not_convertible : public std::exception {
 public:
  not_convertible() = default;
  ~not_convertible() override;
  const char* what() const noexcept override;
};
