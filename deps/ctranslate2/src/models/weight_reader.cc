/*
 * Prepares model.bin variables as float32 or int8 weights. Every lookup goes through the file's
 * alias resolution. linear and table move data out of the file through take and cache the result
 * under the stored name, so aliases share one object. floats and scalar copy values instead, and
 * refuse a variable whose data was already taken. Half and bfloat16 data are widened through the
 * float16 primitives.
 */
#include "models/weight_reader.h"

#include <algorithm>
#include <stdexcept>

#include "primitives/float16.h"
#include "primitives/quantize.h"

namespace ctranslate2 {
namespace models {
namespace {

// Formats a shape for error messages: {3, 4} gives "[3, 4]", an empty shape gives "[]".
std::string shape_text(const std::vector<size_t>& shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

void require_float_type(const Variable& variable, const std::string& name) {
  if (variable.type != DataType::FLOAT32 && variable.type != DataType::FLOAT16 &&
      variable.type != DataType::BFLOAT16)
    throw std::runtime_error("Variable '" + name + "' has type " + data_type_name(variable.type) +
                             ", expected a float type");
}

// Elements [begin, begin + count) of a float variable, as float32.
void copy_as_float(const Variable& variable, size_t begin, size_t count, float* out) {
  if (variable.type == DataType::FLOAT32) {
    const auto& values = std::get<Buffer<float>>(variable.data);
    std::copy(values.begin() + begin, values.begin() + begin + count, out);
    return;
  }
  const auto& bits = std::get<Buffer<uint16_t>>(variable.data);
  for (size_t i = 0; i < count; ++i)
    out[i] = variable.type == DataType::FLOAT16 ? primitives::half_to_float(bits[begin + i])
                                                : primitives::bfloat16_to_float(bits[begin + i]);
}

// The values of a float variable as float32; with `take`, the stored data is released (a
// float32 vector is moved out rather than copied).
Buffer<float> to_float(Variable& variable, const std::string& name, bool take) {
  require_float_type(variable, name);
  // Moving the float32 buffer out avoids holding the matrix twice; the variable is left with an
  // empty buffer.
  if (take && variable.type == DataType::FLOAT32) {
    Buffer<float> out = std::move(std::get<Buffer<float>>(variable.data));
    variable.data = Buffer<float>();
    return out;
  }
  Buffer<float> out(variable.size());
  copy_as_float(variable, 0, out.size(), out.data());
  if (take) variable.data = Buffer<float>();
  return out;
}

}  // namespace

WeightReader::WeightReader(ModelFile& file, bool quantize) : _file(file), _quantize(quantize) {}

Variable& WeightReader::require(const std::string& name) {
  Variable* variable = _file.find(name);
  if (!variable) throw std::runtime_error("Variable '" + name + "' is missing from model.bin");
  return *variable;
}

// Keyed on the resolved stored name, so two aliases count as one variable; a second take is
// refused even for the same use, which is why linear and table check their caches first.
Variable& WeightReader::take(const std::string& name, const char* use) {
  const std::string& stored = _file.resolve(name);
  if (const auto it = _taken.find(stored); it != _taken.end())
    throw std::runtime_error("Variable '" + name + "' is stored as '" + stored +
                             "', which is already read as " + it->second + ": it cannot also be " +
                             use);
  Variable& variable = require(name);
  _taken.emplace(stored, use);
  return variable;
}

const std::vector<size_t>& WeightReader::shape(const std::string& name) {
  return require(name).shape;
}

std::shared_ptr<const layers::LinearWeight> WeightReader::linear(const std::string& name,
                                                                 size_t out, size_t in) {
  const std::string& stored = _file.resolve(name);
  // An alias of a prepared weight returns the cached object if the requested shape matches; asking
  // [512, 1024] of a cached [1024, 512] throws.
  if (const auto it = _linears.find(stored); it != _linears.end()) {
    if (it->second->out != out || it->second->in != in)
      throw std::runtime_error("Variable '" + name + "' has shape [" +
                               std::to_string(it->second->out) + ", " +
                               std::to_string(it->second->in) + "], expected [" +
                               std::to_string(out) + ", " + std::to_string(in) + "]");
    return it->second;
  }
  Variable& variable = take(name, "a weight matrix");
  if (variable.shape != std::vector<size_t>{out, in})
    throw std::runtime_error("Variable '" + name + "' has shape " + shape_text(variable.shape) +
                             ", expected " + shape_text({out, in}));

  auto weight = std::make_shared<layers::LinearWeight>();
  weight->out = out;
  weight->in = in;
  // Stored int8 needs one scale per row in "<name>_scale"; int8 equals float times scale, so q =
  // 64 with scale 128 dequantizes to 0.5.
  if (variable.type == DataType::INT8) {
    const std::string scale_name = name + "_scale";
    if (!has(scale_name))
      throw std::runtime_error("Variable '" + scale_name + "' is missing from model.bin");
    std::vector<float> scales = floats(scale_name, out);
    auto& quantized = std::get<WeightArray<int8_t>>(variable.data);
    // With quantize, the int8 data and scales are kept as stored; otherwise each row is multiplied
    // by the inverse of its scale into float32.
    if (_quantize) {
      weight->quantized = std::move(quantized);
      weight->scales = std::move(scales);
    } else {
      weight->values.resize(quantized.size());
      for (size_t r = 0; r < out; ++r) {
        const float inverse_scale = 1.f / scales[r];
        for (size_t c = 0; c < in; ++c)
          weight->values[r * in + c] = static_cast<float>(quantized[r * in + c]) * inverse_scale;
      }
    }
    // Releases the file's int8 buffer (already empty after a move), so the weight is held once.
    quantized = {};
  } else {
    if (_quantize) {
      // Row by row, so that a half-precision matrix never exists in float32 as a whole.
      require_float_type(variable, name);
      weight->quantized.resize(out * in);
      weight->scales.resize(out);
      int8_t* quantized = weight->quantized.mutable_data();
      std::vector<float> row(in);
      for (size_t r = 0; r < out; ++r) {
        copy_as_float(variable, r * in, in, row.data());
        // Each row gets its own scale from weight_scale, and quantize_s8 writes its in values at
        // offset r * in.
        weight->scales[r] = primitives::weight_scale(row.data(), in);
        primitives::quantize_s8(row.data(), in, weight->scales[r], &quantized[r * in]);
      }
      variable.data = Buffer<float>();
    } else {
      weight->values = to_float(variable, name, /*take=*/true);
    }
  }
  _linears.emplace(stored, weight);
  return weight;
}

std::vector<float> WeightReader::floats(const std::string& name, size_t size) {
  // floats copies rather than takes, so it fails only for a variable whose data was handed over.
  if (const auto it = _taken.find(_file.resolve(name)); it != _taken.end())
    throw std::runtime_error("Variable '" + name + "' is already read as " + it->second +
                             ": it cannot also be a vector of " + std::to_string(size) + " values");
  Variable& variable = require(name);
  // Accepts a scalar or a one-dimensional variable of exactly size elements; a [1, size] matrix is
  // refused even though its size matches.
  if (variable.size() != size || variable.shape.size() > 1)
    throw std::runtime_error("Variable '" + name + "' has shape " + shape_text(variable.shape) +
                             ", expected [" + std::to_string(size) + "]");
  // Without take the stored data stays, so the same variable can be read again.
  const Buffer<float> values = to_float(variable, name, /*take=*/false);
  return std::vector<float>(values.begin(), values.end());
}

std::shared_ptr<const Matrix> WeightReader::table(const std::string& name, size_t cols) {
  const std::string& stored = _file.resolve(name);
  if (const auto it = _tables.find(stored); it != _tables.end()) return it->second;
  Variable& variable = take(name, "a position table");
  if (variable.shape.size() != 2 || variable.shape[0] == 0 || variable.shape[1] != cols)
    throw std::runtime_error("Variable '" + name + "' has shape " + shape_text(variable.shape) +
                             ", expected [positions, " + std::to_string(cols) + "]");
  auto table = std::make_shared<Matrix>();
  table->rows = variable.shape[0];
  table->cols = cols;
  // The float32 data leaves the file and is copied into the matrix.
  const Buffer<float> values = to_float(variable, name, /*take=*/true);
  table->data.assign(values.begin(), values.end());
  _tables.emplace(stored, table);
  return table;
}

// An absent variable gives fallback; a taken variable or one with more than one element throws.
double WeightReader::scalar(const std::string& name, double fallback) const {
  const Variable* variable = _file.find(name);
  if (!variable) return fallback;
  if (variable->size() != 1 || _taken.count(_file.resolve(name)) != 0)
    throw std::runtime_error("Variable '" + name + "' should be a scalar");
  // 16-bit words are decoded as half or bfloat16 according to the variable's type; any other
  // element type converts to double directly.
  return std::visit(
      [&](const auto& values) -> double {
        using T = typename std::decay_t<decltype(values)>::value_type;
        if constexpr (std::is_same_v<T, uint16_t>)
          return variable->type == DataType::FLOAT16 ? primitives::half_to_float(values[0])
                                                     : primitives::bfloat16_to_float(values[0]);
        else
          return static_cast<double>(values[0]);
      },
      variable->data);
}

}  // namespace models
}  // namespace ctranslate2
