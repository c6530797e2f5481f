// The coordinate system of the current model.
#include "coordinatesystems.h"

#include "currentmodel.h"

namespace quarn {

// Without a current model the plane Cartesian system is assumed.
int coordinatesystemdimension() {
    const model_t* model = currentmodel();
    return model != nullptr ? model->dimension : 2;
}

int currentcoordinatesystem() {
    const model_t* model = currentmodel();
    return model != nullptr ? model->coordinatesystem : 1;
}

}  // namespace quarn
