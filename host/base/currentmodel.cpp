/*
 * Keeps one unowned pointer to the current model, initially null.
 */
#include "currentmodel.h"

namespace quarn {

namespace {
model_t* current = nullptr;
}  // namespace

model_t* currentmodel() { return current; }
void setcurrentmodel(model_t* model) { current = model; }

}  // namespace quarn
