/*
 * Checks SettingsStore by writing through one store, calling sync() and reading the values back
 * through a second store on the same path. Along the way it tells a missing key from an empty
 * value and expects a failed write to surface as an error from sync().
 */
#include "common/settings_store.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelvor::common {
namespace {

using namespace Qt::StringLiterals;

TEST(SettingsStore, ValuesSurviveAReopenOfTheFile)
{
    // Declared before the stores and so destroyed after them: the folder is removed only once they
    // are gone.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"settings.ini"_s);
    const QByteArray json = R"({"serverURL":"example.org","port":8000})";
    {
        // The inner scope destroys this store before the next one opens the path.
        SettingsStore store(path);
        store.setValue(u"com.zelvor.broadcaster.streamConfig"_s, json);
        store.setValue(u"com.zelvor.broadcaster.selectedSource"_s, u"system-wide"_s);
        store.setValue(u"menuBarInserted"_s, true);
        ASSERT_TRUE(store.sync());
    }
    SettingsStore reopened(path);
    // data() yields an optional, so this comparison also fails if the key is missing.
    EXPECT_EQ(reopened.data(u"com.zelvor.broadcaster.streamConfig"_s), json);
    EXPECT_EQ(reopened.value(u"com.zelvor.broadcaster.selectedSource"_s).toString(),
              u"system-wide"_s);
    EXPECT_TRUE(reopened.value(u"menuBarInserted"_s).toBool());

    reopened.remove(u"menuBarInserted"_s);
    EXPECT_FALSE(reopened.contains(u"menuBarInserted"_s));
    EXPECT_FALSE(reopened.data(u"menuBarInserted"_s).has_value());
}

TEST(SettingsStore, AnEmptyValueIsStoredAndDistinctFromNone)
{
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(u"settings.ini"_s));
    store.setValue(u"key"_s, QByteArray());
    ASSERT_TRUE(store.sync());
    SettingsStore reopened(dir.filePath(u"settings.ini"_s));
    // Must stop the test on failure, because the next line dereferences the optional.
    ASSERT_TRUE(reopened.data(u"key"_s).has_value());
    EXPECT_TRUE(reopened.data(u"key"_s)->isEmpty());
    EXPECT_FALSE(reopened.data(u"other"_s).has_value());
}

TEST(SettingsStore, AFileThatCannotBeWrittenIsReported)
{
    QTemporaryDir dir;
    // A folder stands where the settings file should be, so the write must fail.
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"settings.ini"_s));
    SettingsStore store(dir.filePath(u"settings.ini"_s));
    store.setValue(u"key"_s, 1);
    // The value set above is accepted without a check; the error is looked for here, where the
    // store has to reach the file.
    const auto result = store.sync();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), SettingsError::accessDenied);
}

} // namespace
} // namespace zelvor::common
