/*
 * Applies the pre-norm feed-forward block in place: normalize x, expand it with ReLU, project it
 * back, then add the result to x element by element as a residual.
 */
#include "layers/feed_forward.h"

namespace ctranslate2 {
namespace layers {

FeedForward::FeedForward(LayerNorm norm, Dense inner, Dense outer)
    : _norm(std::move(norm)), _inner(std::move(inner)), _outer(std::move(outer)) {}

void FeedForward::operator()(Matrix& x) const {
  Matrix normed, hidden, out;
  _norm(x, normed);
  _inner(normed, hidden, /*relu=*/true);
  _outer(hidden, out);
  for (size_t i = 0; i < x.data.size(); ++i) x.data[i] += out.data[i];
}

}  // namespace layers
}  // namespace ctranslate2
