/*
 * Pins the built configuration to fixed values, so that a change to the profile directory, the
 * identity or a text's length fails a test.
 */
#include "app/app_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace orva::app {
namespace {

TEST(AppConfig, PolicyIsTheConfiguredText) {
  // Lengths stand for the texts; an edit that alters one must alter its number too.
  EXPECT_EQ(std::string(kContentSecurityPolicy).size(), 529u);
  EXPECT_EQ(std::string(kAdditionalBrowserArgs).size(), 219u);
}

TEST(BuildAppContext, AnchorsTheWebViewProfileToTheDataRoot) {
  EXPECT_EQ(BuildAppContext(std::filesystem::path("/opt/orva"), nullptr).window.data_directory,
            std::filesystem::path("/opt/orva/webview-hevc"));
  // Without a data root the profile directory stays relative.
  EXPECT_EQ(BuildAppContext(std::nullopt, nullptr).window.data_directory, std::filesystem::path("webview-hevc"));
  AppContext ctx = BuildAppContext(std::nullopt, nullptr);
  EXPECT_EQ(ctx.identifier, "com.palvo.workshop");
  EXPECT_EQ(ctx.window.title, "Tovessa");
  EXPECT_EQ(ctx.window.min_width, 1080);
  // The build always configures a key: a development one when none is given.
  EXPECT_EQ(ctx.updater.pubkey.size(), 152u);
}

}  // namespace
}  // namespace orva::app
