#include "models/weight_reader.h"

#include <stdexcept>

#include "primitives/float16.h"
#include "primitives/quantize.h"

namespace ctranslate2 {
namespace models {
namespace {

std::string shape_text(const std::vector<size_t>& shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i)
    s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

// The values of a float variable as float32; the stored vector is moved out when it already is.
Buffer<float> to_float(Variable& variable, const std::string& name, bool take) {
  switch (variable.type) {
    case DataType::FLOAT32: {
      auto& values = std::get<Buffer<float>>(variable.data);
      if (!take)
        return values;
      Buffer<float> out = std::move(values);
      values = {};
      return out;
    }
    case DataType::FLOAT16:
    case DataType::BFLOAT16: {
      const auto& bits = std::get<Buffer<uint16_t>>(variable.data);
      Buffer<float> out(bits.size());
      for (size_t i = 0; i < bits.size(); ++i)
        out[i] = variable.type == DataType::FLOAT16 ? primitives::half_to_float(bits[i])
                                                    : primitives::bfloat16_to_float(bits[i]);
      if (take)
        variable.data = Buffer<uint16_t>();
      return out;
    }
    default:
      throw std::runtime_error("Variable '" + name + "' has type " +
                               data_type_name(variable.type) + ", expected a float type");
  }
}

}  // namespace

WeightReader::WeightReader(ModelFile& file, bool quantize) : _file(file), _quantize(quantize) {}

Variable& WeightReader::require(const std::string& name) {
  Variable* variable = _file.find(name);
  if (!variable)
    throw std::runtime_error("Variable '" + name + "' is missing from model.bin");
  return *variable;
}

const std::vector<size_t>& WeightReader::shape(const std::string& name) {
  return require(name).shape;
}

std::shared_ptr<const layers::LinearWeight> WeightReader::linear(const std::string& name,
                                                                 size_t out, size_t in) {
  const std::string& stored = _file.resolve(name);
  if (const auto it = _linears.find(stored); it != _linears.end()) {
    if (it->second->out != out || it->second->in != in)
      throw std::runtime_error("Variable '" + name + "' has shape [" +
                               std::to_string(it->second->out) + ", " +
                               std::to_string(it->second->in) + "], expected [" +
                               std::to_string(out) + ", " + std::to_string(in) + "]");
    return it->second;
  }
  Variable& variable = require(name);
  if (variable.shape != std::vector<size_t>{out, in})
    throw std::runtime_error("Variable '" + name + "' has shape " + shape_text(variable.shape) +
                             ", expected " + shape_text({out, in}));

  auto weight = std::make_shared<layers::LinearWeight>();
  weight->out = out;
  weight->in = in;
  if (variable.type == DataType::INT8) {
    const std::string scale_name = name + "_scale";
    if (!has(scale_name))
      throw std::runtime_error("Variable '" + scale_name + "' is missing from model.bin");
    std::vector<float> scales = floats(scale_name, out);
    auto& quantized = std::get<Buffer<int8_t>>(variable.data);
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
    quantized = {};
  } else {
    Buffer<float> values = to_float(variable, name, /*take=*/true);
    if (_quantize) {
      weight->quantized.resize(values.size());
      weight->scales.resize(out);
      for (size_t r = 0; r < out; ++r) {
        weight->scales[r] = primitives::weight_scale(&values[r * in], in);
        primitives::quantize_s8(&values[r * in], in, weight->scales[r], &weight->quantized[r * in]);
      }
    } else {
      weight->values = std::move(values);
    }
  }
  _linears.emplace(stored, weight);
  return weight;
}

std::vector<float> WeightReader::floats(const std::string& name, size_t size) {
  Variable& variable = require(name);
  if (variable.size() != size || variable.shape.size() > 1)
    throw std::runtime_error("Variable '" + name + "' has shape " + shape_text(variable.shape) +
                             ", expected [" + std::to_string(size) + "]");
  const Buffer<float> values = to_float(variable, name, /*take=*/false);
  return std::vector<float>(values.begin(), values.end());
}

std::shared_ptr<const Matrix> WeightReader::table(const std::string& name, size_t cols) {
  const std::string& stored = _file.resolve(name);
  if (const auto it = _tables.find(stored); it != _tables.end())
    return it->second;
  Variable& variable = require(name);
  if (variable.shape.size() != 2 || variable.shape[0] == 0 || variable.shape[1] != cols)
    throw std::runtime_error("Variable '" + name + "' has shape " + shape_text(variable.shape) +
                             ", expected [positions, " + std::to_string(cols) + "]");
  auto table = std::make_shared<Matrix>();
  table->rows = variable.shape[0];
  table->cols = cols;
  const Buffer<float> values = to_float(variable, name, /*take=*/true);
  table->data.assign(values.begin(), values.end());
  _tables.emplace(stored, table);
  return table;
}

double WeightReader::scalar(const std::string& name, double fallback) const {
  const Variable* variable = _file.find(name);
  if (!variable)
    return fallback;
  if (variable->size() != 1)
    throw std::runtime_error("Variable '" + name + "' should be a scalar");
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
