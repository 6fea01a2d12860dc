#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "layers/dense.h"
#include "matrix.h"
#include "storage/model_file.h"

namespace ctranslate2 {
namespace models {

// Turns the variables of a model.bin into weights ready for one compute type: with `quantize`,
// every [out, in] weight becomes int8 with a scale per row (float weights are quantized here,
// stored int8 weights are kept as they are); without it every weight is float32 (int8 weights
// dequantized). Large variables are moved out of the file, so each is held once; aliases share
// one prepared object.
class WeightReader {
 public:
  WeightReader(ModelFile& file, bool quantize);

  bool has(const std::string& name) const { return _file.find(name) != nullptr; }

  // A [out, in] weight with its "_scale" when stored as int8.
  std::shared_ptr<const layers::LinearWeight> linear(const std::string& name, size_t out,
                                                     size_t in);
  // A float array of exactly `size` values (any stored float type).
  std::vector<float> floats(const std::string& name, size_t size);
  // A [rows, cols] float table (rows >= 1), shared between aliases.
  std::shared_ptr<const Matrix> table(const std::string& name, size_t cols);

  // Scalars; `fallback` when the variable is absent.
  double scalar(const std::string& name, double fallback) const;

  // Shape of a stored variable (throws when missing).
  const std::vector<size_t>& shape(const std::string& name);

 private:
  Variable& require(const std::string& name);
  // The stored variable behind `name`, whose data is about to be handed over to become `use`.
  // Its data leaves the file, so a stored variable serves one use only (aliases of it share the
  // prepared object); a second, different use is refused with a message naming the variable.
  Variable& take(const std::string& name, const char* use);

  ModelFile& _file;
  bool _quantize;
  std::map<std::string, std::shared_ptr<const layers::LinearWeight>> _linears;
  std::map<std::string, std::shared_ptr<const Matrix>> _tables;
  std::map<std::string, const char*> _taken;  // stored name -> what its data became
};

}  // namespace models
}  // namespace ctranslate2
