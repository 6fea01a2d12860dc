/*
 * Finds and reads the files of a model directory. config.json becomes a ModelConfig, with defaults
 * kept for absent or null keys. Vocabularies are read either as JSON arrays or as text files with
 * one token per line. Shared vocabulary files are tried first and give one object for both sides;
 * otherwise target and source files are both required. Each parse failure is rethrown as a
 * runtime_error naming the file or the model directory.
 */
#include "models/model_directory.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

namespace ctranslate2 {
namespace models {
namespace {

std::string join(const std::string& dir, const std::string& name) {
  // std::filesystem::path inserts the separator, so a trailing slash on dir does not double it.
  return (std::filesystem::path(dir) / name).string();
}

bool is_readable_file(const std::string& path) {
  // The error_code overload turns a missing or inaccessible path into false instead of throwing,
  // and the stream check then confirms that the file opens.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && std::ifstream(path).good();
}

std::string read_text(const std::string& path) {
  // Binary mode keeps the bytes, including carriage returns, exactly as stored.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> parse_json_tokens(const std::string& path) {
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(read_text(path));
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error("Invalid vocabulary file '" + path + "': " + e.what());
  }
  if (!json.is_array())
    throw std::runtime_error("Invalid vocabulary file '" + path + "': expected a JSON array");
  std::vector<std::string> tokens;
  tokens.reserve(json.size());
  for (const auto& token : json) {
    if (!token.is_string())
      throw std::runtime_error("Invalid vocabulary file '" + path +
                               "': every entry must be a string");
    tokens.push_back(token.get<std::string>());
  }
  return tokens;
}

// A token per line. Carriage returns are line-ending residue only when every line has one.
std::vector<std::string> parse_text_tokens(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> tokens;
  std::string line;
  bool every_line_has_cr = true;
  while (std::getline(in, line)) {
    // An empty line clears the flag, as does any line not ending in '\r'. Example: "a\r\nb\r\n"
    // gives a and b, while "a\r\nb\n" keeps "a\r". An empty file leaves the flag set but has no
    // tokens to trim.
    every_line_has_cr = every_line_has_cr && !line.empty() && line.back() == '\r';
    tokens.push_back(std::move(line));
  }
  if (every_line_has_cr)
    for (auto& token : tokens) token.pop_back();
  return tokens;
}

// The vocabulary stored as <base>.json or <base>.txt, or null when neither exists.
std::shared_ptr<const Vocabulary> load_vocabulary(const std::string& model_dir,
                                                  const std::string& base,
                                                  const std::string& unk_token) {
  const std::string json_path = join(model_dir, base + ".json");
  if (is_readable_file(json_path))
    return std::make_shared<Vocabulary>(parse_json_tokens(json_path), unk_token);
  const std::string text_path = join(model_dir, base + ".txt");
  if (is_readable_file(text_path))
    return std::make_shared<Vocabulary>(parse_text_tokens(text_path), unk_token);
  // Null lets read_vocabularies go on to the next file name.
  return nullptr;
}

}  // namespace

std::string require_model_file(const std::string& model_dir, const std::string& name) {
  const std::string path = join(model_dir, name);
  if (!is_readable_file(path))
    throw std::runtime_error("Unable to open file '" + name + "' in model '" + model_dir + "'");
  return path;
}

ModelConfig read_config(const std::string& model_dir) {
  const std::string path = require_model_file(model_dir, "config.json");
  ModelConfig config;
  try {
    const auto json = nlohmann::json::parse(read_text(path));
    if (!json.is_object()) throw std::runtime_error("expected a JSON object");
    auto read_token = [&](const char* key, std::string& value) {
      const auto it = json.find(key);
      // A present string replaces the default; a non-string value throws from get and is rewrapped
      // below with the model directory.
      if (it != json.end() && !it->is_null()) value = it->get<std::string>();
    };
    read_token("bos_token", config.bos_token);
    read_token("eos_token", config.eos_token);
    read_token("unk_token", config.unk_token);
    // decoder_start_token defaults to the bos_token just read, so this line must follow the bos
    // read and precede its own.
    config.decoder_start_token = config.bos_token;
    read_token("decoder_start_token", config.decoder_start_token);
    const auto epsilon = json.find("layer_norm_epsilon");
    if (epsilon != json.end() && !epsilon->is_null())
      config.layer_norm_epsilon = epsilon->get<float>();
  } catch (const std::exception& e) {
    throw std::runtime_error("Invalid config.json in model '" + model_dir + "': " + e.what());
  }
  return config;
}

Vocabularies read_vocabularies(const std::string& model_dir, const std::string& unk_token) {
  if (auto shared = load_vocabulary(model_dir, "shared_vocabulary", unk_token))
    return {shared, shared};
  // The target is loaded and checked before the source, so a directory missing both reports the
  // target.
  auto target = load_vocabulary(model_dir, "target_vocabulary", unk_token);
  if (!target)
    throw std::runtime_error("Cannot load the target vocabulary from the model directory");
  auto source = load_vocabulary(model_dir, "source_vocabulary", unk_token);
  if (!source)
    throw std::runtime_error("Cannot load the source vocabulary from the model directory");
  return {source, target};
}

}  // namespace models
}  // namespace ctranslate2
