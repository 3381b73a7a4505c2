// Qt's own dialogs speak the window's language: the standard buttons and the
// file chooser come out of Qt's Chinese catalogue, the program's texts stay.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include "main/app_entry.h"

namespace {

TEST(QtTranslationsTest, CatalogueFollowsTheChineseVariantAndDefaultsToSimplified) {
  EXPECT_EQ(QtTranslationName(QLocale("zh_CN")), "qtbase_zh_CN");
  EXPECT_EQ(QtTranslationName(QLocale("zh_SG")), "qtbase_zh_CN");
  EXPECT_EQ(QtTranslationName(QLocale("zh_TW")), "qtbase_zh_TW");
  EXPECT_EQ(QtTranslationName(QLocale("zh_HK")), "qtbase_zh_TW");
  EXPECT_EQ(QtTranslationName(QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript,
                                      QLocale::AnyCountry)),
            "qtbase_zh_TW");
  // The program itself speaks Simplified Chinese whatever the locale.
  EXPECT_EQ(QtTranslationName(QLocale::c()), "qtbase_zh_CN");
  EXPECT_EQ(QtTranslationName(QLocale("en_US")), "qtbase_zh_CN");
}

TEST(QtTranslationsTest, StandardButtonsReadChineseAndOwnTextsStay) {
  QLocale::setDefault(QLocale("en_US"));
  QMessageBox before(QMessageBox::Warning, QStringLiteral("提示"), QStringLiteral("内容不能为空"),
                     QMessageBox::Ok | QMessageBox::Cancel);
  ASSERT_EQ(before.button(QMessageBox::Ok)->text(), "OK");  // untranslated until loaded

  ASSERT_TRUE(InstallQtTranslations());
  QMessageBox box(QMessageBox::Warning, QStringLiteral("提示"), QStringLiteral("内容不能为空"),
                  QMessageBox::Ok | QMessageBox::Cancel);
  EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
  EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
  EXPECT_EQ(box.text(), QStringLiteral("内容不能为空"));
  EXPECT_EQ(box.windowTitle(), QStringLiteral("提示"));

  // The folder chooser (Qt's own, as on a desktop without a portal).
  QFileDialog chooser(nullptr, QStringLiteral("选择保存路径"));
  chooser.setOption(QFileDialog::DontUseNativeDialog);
  chooser.setFileMode(QFileDialog::Directory);
  bool chineseLabel = false;
  for (QLabel* label : chooser.findChildren<QLabel*>())
    if (label->text().contains(QStringLiteral("查看")) || label->text().contains(QStringLiteral("目录")) ||
        label->text().contains(QStringLiteral("文件")))
      chineseLabel = true;
  EXPECT_TRUE(chineseLabel);
  EXPECT_EQ(chooser.windowTitle(), QStringLiteral("选择保存路径"));
}

}  // namespace
