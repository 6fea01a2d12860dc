#pragma once

namespace ctranslate2 {

// What a maximum batch size counts: whole examples, or the tokens of the examples.
enum class BatchType { Examples = 0, Tokens = 1 };

}  // namespace ctranslate2
