/*
 * Implements the registrar a view hands to each plugin. It keeps its own copy of the plugin name
 * and tracks the view through a GObject weak pointer. The view field therefore becomes NULL when
 * the view is finalized, and the registrar never keeps the view alive. dispose detaches the weak
 * pointer while the view still exists, and finalize frees the name.
 */
#include "fl_plugin_registrar_private.h"

#include "flutter_linux/fl_view.h"

struct _FlPluginRegistrar {
  GObject parent_instance;

  // Weak pointer: cleared when the view is finalized.
  FlView* view;
  // Owned copy made with g_strdup; NULL when made without a name.
  gchar* plugin_name;
};

G_DEFINE_TYPE(FlPluginRegistrar, fl_plugin_registrar, G_TYPE_OBJECT)

static void fl_plugin_registrar_dispose(GObject* object) {
  FlPluginRegistrar* self = FL_PLUGIN_REGISTRAR(object);
  // Removing the weak pointer keeps GObject from writing into this field once the registrar is
  // freed. Resetting the field lets a repeated dispose skip the removal.
  if (self->view != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(self->view), reinterpret_cast<gpointer*>(&self->view));
    self->view = nullptr;
  }
  G_OBJECT_CLASS(fl_plugin_registrar_parent_class)->dispose(object);
}

static void fl_plugin_registrar_finalize(GObject* object) {
  g_free(FL_PLUGIN_REGISTRAR(object)->plugin_name);
  G_OBJECT_CLASS(fl_plugin_registrar_parent_class)->finalize(object);
}

static void fl_plugin_registrar_class_init(FlPluginRegistrarClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = fl_plugin_registrar_dispose;
  G_OBJECT_CLASS(klass)->finalize = fl_plugin_registrar_finalize;
}

static void fl_plugin_registrar_init(FlPluginRegistrar*) {}

FlPluginRegistrar* fl_plugin_registrar_new(FlView* view, const gchar* name) {
  FlPluginRegistrar* self =
      FL_PLUGIN_REGISTRAR(g_object_new(fl_plugin_registrar_get_type(), nullptr));
  self->view = view;
  // The view is not referenced: GObject sets self->view to NULL when the view is finalized.
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&self->view));
  self->plugin_name = g_strdup(name);
  return self;
}

FlView* fl_plugin_registrar_get_view(FlPluginRegistrar* self) {
  g_return_val_if_fail(FL_IS_PLUGIN_REGISTRAR(self), nullptr);
  return self->view;
}

const gchar* fl_plugin_registrar_get_plugin_name(FlPluginRegistrar* self) {
  g_return_val_if_fail(FL_IS_PLUGIN_REGISTRAR(self), nullptr);
  return self->plugin_name;
}
