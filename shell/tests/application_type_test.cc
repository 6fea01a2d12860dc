// The MyApplication type and a new application object, without a display.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "my_application.h"

namespace {

// Runs first, so the threads find the type not yet registered.
TEST(ApplicationTypeTest, ThreadsAskingTogetherGetOneRegisteredType) {
  // Eight threads, all released by one notify_all, race to register the type at the same moment.
  constexpr int kThreads = 8;
  std::mutex mutex;
  std::condition_variable start;
  bool go = false;
  std::vector<GType> types(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate also covers a thread that starts waiting only after go was set, and any
        // spurious wakeup.
        start.wait(lock, [&] { return go; });
      }
      types[i] = my_application_get_type();
    });
  {
    std::lock_guard<std::mutex> lock(mutex);
    go = true;
  }
  start.notify_all();
  for (std::thread& thread : threads) thread.join();

  // The set of the eight results has size 1 only when every thread got the same GType.
  EXPECT_EQ(std::set<GType>(types.begin(), types.end()).size(), 1u);
  EXPECT_NE(types[0], 0u);
  EXPECT_EQ(g_type_from_name("MyApplication"), types[0]);
}

TEST(ApplicationTypeTest, DerivesFromGtkApplicationAndAddsNoClassMembers) {
  GType type = my_application_get_type();
  EXPECT_STREQ(g_type_name(type), "MyApplication");
  EXPECT_EQ(g_type_parent(type), gtk_application_get_type());
  GTypeQuery query;
  g_type_query(type, &query);
  // Equal sizes show that the class struct holds nothing beyond its GtkApplicationClass parent.
  EXPECT_EQ(query.class_size, sizeof(GtkApplicationClass));
  EXPECT_FALSE(G_TYPE_IS_ABSTRACT(type));
}

TEST(ApplicationTypeTest, NewApplicationIsNonUniqueUnderOneIdentifier) {
  MyApplication* app = my_application_new();
  const gchar* id = g_application_get_application_id(G_APPLICATION(app));
  ASSERT_NE(id, nullptr);
  EXPECT_TRUE(g_application_id_is_valid(id));
  // my_application_new sets the program name to the same identifier before it creates the object.
  EXPECT_STREQ(g_get_prgname(), id);
  EXPECT_EQ(g_application_get_flags(G_APPLICATION(app)), G_APPLICATION_NON_UNIQUE);
  // One reference, owned by the caller and dropped below.
  EXPECT_EQ(G_OBJECT(app)->ref_count, 1u);
  g_object_unref(app);
}

}  // namespace
