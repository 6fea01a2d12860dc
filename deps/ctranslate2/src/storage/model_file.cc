#include "storage/model_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

namespace ctranslate2 {
namespace {

// The bytes of a model file, mapped read-only for as long as any variable read in place from it
// lives.
//
// Assumption: a model file is not truncated or rewritten in place while a model loaded from it is
// in use. Replacing it (writing a new file and renaming it over the old one, as installers and
// converters do) is safe: the mapping keeps the old file's contents. Truncating it would make the
// mapped pages past the new end unreadable (the process gets SIGBUS when a weight there is next
// read), and writing into it changes the weights the model computes with.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("Unable to open file '" + path + "'");
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      throw std::runtime_error("Unable to read file '" + path + "'");
    }
    _size = static_cast<uint64_t>(info.st_size);
    if (_size > 0) {
      // Populated now, so that the load, not the first translation, reads the file.
      void* address = ::mmap(nullptr, _size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (address == MAP_FAILED) {
        ::close(fd);
        throw std::runtime_error("Unable to read file '" + path + "'");
      }
      _data = static_cast<const char*>(address);
    }
    ::close(fd);  // the mapping keeps the file
  }
  ~MappedFile() {
    if (_data) ::munmap(const_cast<char*>(_data), _size);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const char* data() const { return _data; }
  uint64_t size() const { return _size; }

 private:
  const char* _data = nullptr;
  uint64_t _size = 0;
};

// Reads little-endian values from the mapped file, refusing any read past its end.
class BoundedReader {
 public:
  explicit BoundedReader(std::shared_ptr<const MappedFile> file)
      : _file(std::move(file)), _size(_file->size()) {}

  uint64_t remaining() const { return _size - _pos; }

  template <typename T>
  T value() {
    T v;
    read(&v, sizeof(T), "a value");
    return v;
  }

  void buffer(void* data, uint64_t n) { read(data, n, "a buffer"); }

  // The next n bytes where they lie in the mapping, held by the returned share of it.
  std::pair<std::shared_ptr<const void>, const char*> view(uint64_t n) {
    if (n > remaining()) fail(n, "a buffer");
    const char* data = _file->data() + _pos;
    _pos += n;
    return {_file, data};
  }

  // u16 length counting a closing zero byte, the bytes, the zero byte.
  std::string string() {
    const uint64_t start = _pos;
    const auto length = value<uint16_t>();
    if (length == 0)
      throw std::runtime_error("File model.bin is corrupt: a string at position " +
                               std::to_string(start) + " has no closing zero byte");
    if (length > remaining()) fail(length, "a buffer");
    std::string s(length, '\0');
    buffer(s.data(), length);
    if (s.back() != '\0')
      throw std::runtime_error("File model.bin is corrupt: a string at position " +
                               std::to_string(start) + " has no closing zero byte");
    s.pop_back();
    return s;
  }

  [[noreturn]] void fail(uint64_t n, const char* what) const {
    throw std::runtime_error("File model.bin is incomplete: failed to read " + std::string(what) +
                             " of size " + std::to_string(n) + " at position " +
                             std::to_string(_pos));
  }

 private:
  void read(void* data, uint64_t n, const char* what) {
    if (n > remaining()) fail(n, what);
    if (n > 0) std::memcpy(data, _file->data() + _pos, n);
    _pos += n;
  }

  std::shared_ptr<const MappedFile> _file;
  uint64_t _size;
  uint64_t _pos = 0;
};

template <typename T>
void read_elements(BoundedReader& reader, Variable& variable, size_t count) {
  Buffer<T> values(count);
  reader.buffer(values.data(), count * sizeof(T));
  variable.data = std::move(values);
}

// Int8 data is used as stored: it stays in the mapping.
void view_int8_elements(BoundedReader& reader, Variable& variable, size_t count) {
  auto [keeper, data] = reader.view(count);
  variable.data =
      WeightArray<int8_t>(std::move(keeper), reinterpret_cast<const int8_t*>(data), count);
}

Variable read_variable(BoundedReader& reader, const std::string& name) {
  Variable variable;
  const auto rank = reader.value<uint8_t>();
  uint64_t count = 1;
  bool overflow = false;
  for (unsigned i = 0; i < rank; ++i) {
    const auto dim = reader.value<uint32_t>();
    variable.shape.push_back(dim);
    if (dim != 0 && count > std::numeric_limits<uint32_t>::max() / dim)
      overflow = true;  // more bytes than a u32 byte count can describe
    else
      count *= dim;
  }
  const auto type_id = reader.value<uint8_t>();
  if (type_id > static_cast<uint8_t>(DataType::BFLOAT16))
    throw std::runtime_error("Variable '" + name + "' has an unknown data type id " +
                             std::to_string(type_id));
  variable.type = static_cast<DataType>(type_id);
  const auto num_bytes = reader.value<uint32_t>();
  if (overflow || count * data_type_size(variable.type) != num_bytes)
    throw std::runtime_error("Variable '" + name + "' has an invalid payload size");
  if (num_bytes > reader.remaining()) reader.fail(num_bytes, "a buffer");
  switch (variable.type) {
    case DataType::FLOAT32:
      read_elements<float>(reader, variable, count);
      break;
    case DataType::INT8:
      view_int8_elements(reader, variable, count);
      break;
    case DataType::INT16:
      read_elements<int16_t>(reader, variable, count);
      break;
    case DataType::INT32:
      read_elements<int32_t>(reader, variable, count);
      break;
    case DataType::FLOAT16:
    case DataType::BFLOAT16:
      read_elements<uint16_t>(reader, variable, count);
      break;
  }
  return variable;
}

}  // namespace

const std::string& ModelFile::resolve(const std::string& name) const {
  const auto alias = aliases.find(name);
  return alias == aliases.end() ? name : alias->second;
}

const Variable* ModelFile::find(const std::string& name) const {
  const auto it = variables.find(resolve(name));
  return it == variables.end() ? nullptr : &it->second;
}

Variable* ModelFile::find(const std::string& name) {
  const auto it = variables.find(resolve(name));
  return it == variables.end() ? nullptr : &it->second;
}

std::runtime_error newer_model_error(const std::string& what, uint32_t supported, uint32_t found) {
  return std::runtime_error("Unsupported model " + what +
                            ". This executable supports models with " + what + " v" +
                            std::to_string(supported) + " or below, but the model has " + what +
                            " v" + std::to_string(found) +
                            ". This usually means that the model was generated by a later "
                            "version of CTranslate2. (Forward compatibility is not guaranteed.)");
}

ModelFile read_model_file(const std::string& path) {
  BoundedReader reader(std::make_shared<const MappedFile>(path));

  const auto version = reader.value<uint32_t>();
  if (version > kModelBinaryVersion)
    throw newer_model_error("binary version", kModelBinaryVersion, version);
  if (version < kModelBinaryVersion)
    throw std::runtime_error("Unsupported model binary version v" + std::to_string(version) +
                             ": this engine reads binary version v" +
                             std::to_string(kModelBinaryVersion) +
                             " (convert the model again with a current converter)");

  ModelFile model;
  model.spec_name = reader.string();
  model.spec_revision = reader.value<uint32_t>();

  // No container is sized by the counts below: each entry is read (and bounds-checked) first.
  const auto num_variables = reader.value<uint32_t>();
  for (uint32_t i = 0; i < num_variables; ++i) {
    std::string name = reader.string();
    Variable variable = read_variable(reader, name);
    if (!model.variables.emplace(name, std::move(variable)).second)
      throw std::runtime_error("File model.bin is corrupt: variable '" + name +
                               "' is stored twice");
  }

  const auto num_aliases = reader.value<uint32_t>();
  for (uint32_t i = 0; i < num_aliases; ++i) {
    std::string alias = reader.string();
    std::string target = reader.string();
    if (model.variables.count(alias))
      throw std::runtime_error("File model.bin is corrupt: alias '" + alias +
                               "' has the name of a stored variable");
    if (!model.variables.count(target))
      throw std::runtime_error("File model.bin is corrupt: alias '" + alias +
                               "' refers to the missing variable '" + target + "'");
    // The quantization scale of an aliased weight is shared with it.
    if (model.variables.count(target + "_scale"))
      model.aliases[alias + "_scale"] = target + "_scale";
    model.aliases[alias] = std::move(target);
  }
  return model;
}

}  // namespace ctranslate2
