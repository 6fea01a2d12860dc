/*
 * Builds a dense layout whose stride is the column count for row-major order and the row count
 * otherwise.
 */
#include "ruy/ruy.h"

namespace ruy {

void MakeSimpleLayout(int rows, int cols, Order order, Layout* layout) {
  layout->set_rows(rows);
  layout->set_cols(cols);
  layout->set_order(order);
  layout->set_stride(order == Order::kRowMajor ? cols : rows);
}

}  // namespace ruy
