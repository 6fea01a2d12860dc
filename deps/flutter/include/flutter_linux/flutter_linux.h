#ifndef FLUTTER_LINUX_FLUTTER_LINUX_H_
#define FLUTTER_LINUX_FLUTTER_LINUX_H_

#include "fl_dart_project.h"
#include "fl_plugin_registrar.h"
#include "fl_plugin_registry.h"
#include "fl_view.h"

#endif  // FLUTTER_LINUX_FLUTTER_LINUX_H_
