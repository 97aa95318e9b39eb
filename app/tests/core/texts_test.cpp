// The eight text tables, the choice of language and the filling of formats.
#include "texts/localization.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>

namespace zelvo {
namespace {

// The order is part of the contract: FixedRowsReadAsGiven pairs each text of a row with the
// language at the same index here, so moving an entry breaks that table. Its rows hold eight texts
// each, so a ninth language needs a ninth text in every row. AppLanguage::system is left out
// because it is a setting that resolves to one of these languages.
constexpr std::array<AppLanguage, 8> kLanguages{AppLanguage::en, AppLanguage::vi, AppLanguage::zh,
                                                AppLanguage::ja, AppLanguage::ko, AppLanguage::fr,
                                                AppLanguage::de, AppLanguage::es};

// Gives the placeholders in the order they appear, numbering included: "%@ wants to send %d
// item(s)" gives "%@", "%d", while "%2$@" is kept whole. A text without placeholders gives an
// empty list.
QStringList placeholders(const QString& text) {
  QStringList found;
  static const QRegularExpression pattern(QStringLiteral("%(?:\\d+\\$)?[@d]"));
  for (auto it = pattern.globalMatch(text); it.hasNext();) found << it.next().captured();
  return found;
}

// Field names and values are matched by index, so the counts are asserted before a loop uses them;
// a mismatch ends the test instead of reading past a list. A new text field means raising 117 in
// all three places.
TEST(TextTablesTest, EveryTableIsCompleteWithTheSamePlaceholders) {
  ASSERT_EQ(AppStrings::fieldCount, 117);
  ASSERT_EQ(AppStrings::fieldNames().size(), 117);
  const QStringList english = Localization::stringsFor(AppLanguage::en).values();
  for (AppLanguage language : kLanguages) {
    SCOPED_TRACE(toText(language).toStdString());
    const QStringList texts = Localization::stringsFor(language).values();
    ASSERT_EQ(texts.size(), 117);
    for (int i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE(AppStrings::fieldNames().at(i).toStdString());
      EXPECT_FALSE(texts.at(i).trimmed().isEmpty());
      // Lists are compared, so order and spelling count as well as number. A translation that
      // swaps "%@" and "%d", or writes "%1$@" where the English has "%@", fails here.
      EXPECT_EQ(placeholders(texts.at(i)), placeholders(english.at(i)));
      EXPECT_FALSE(texts.at(i).contains(QStringLiteral("...")));  // the ellipsis is one character
      // This goes one way: an ellipsis in the English must be kept, but a translation may have one
      // where the English has none.
      if (english.at(i).contains(QChar(0x2026))) EXPECT_TRUE(texts.at(i).contains(QChar(0x2026)));
      // French is full of elisions, so its table has to write them with a character other than the
      // straight apostrophe.
      if (language == AppLanguage::fr) EXPECT_FALSE(texts.at(i).contains(QLatin1Char('\'')));
    }
  }
}

// Catches a field left untranslated by comparing it with the English at the same index. The
// exceptions only permit equality: a listed field that does differ passes too, so a stale entry
// goes unnoticed.
TEST(TextTablesTest, TranslationsAreNotCopiesOfTheEnglish) {
  // Texts that rightly read the same: names, codes, and words that are the
  // same in that language.
  const std::map<AppLanguage, QStringList> sameAsEnglish{
      {AppLanguage::de,
       {QStringLiteral("online"), QStringLiteral("offline"), QStringLiteral("serverPort"),
        QStringLiteral("versionFormat"), QStringLiteral("liquidGlass"),
        QStringLiteral("defaultDownloadsFolder"), QStringLiteral("sectionGeneral"),
        QStringLiteral("webShareOff"), QStringLiteral("pickText"),
        QStringLiteral("pickApps"), QStringLiteral("themeSystem")}},
      {AppLanguage::fr,
       {QStringLiteral("versionFormat"), QStringLiteral("liquidGlass"),
        QStringLiteral("defaultDownloadsFolder"), QStringLiteral("serverPort"),
        QStringLiteral("sectionGeneral"), QStringLiteral("pickMedia"), QStringLiteral("animations")}},
      {AppLanguage::es, {QStringLiteral("pickApps"), QStringLiteral("sectionGeneral")}},
  };
  const AppStrings& english = Localization::stringsFor(AppLanguage::en);
  const QStringList englishTexts = english.values();
  for (AppLanguage language : kLanguages) {
    if (language == AppLanguage::en) continue;
    SCOPED_TRACE(toText(language).toStdString());
    const QStringList texts = Localization::stringsFor(language).values();
    // These two are allowed in every language, and the loop at the end of the test even requires
    // it. Languages without an entry in the map, such as Japanese, get nothing beyond them.
    QStringList allowed{QStringLiteral("liquidGlass"), QStringLiteral("defaultDownloadsFolder")};
    if (auto it = sameAsEnglish.find(language); it != sameAsEnglish.end()) allowed << it->second;
    QStringList copies;
    for (int i = 0; i < texts.size(); ++i) {
      const QString& field = AppStrings::fieldNames().at(i);
      // Names are collected rather than checked one by one, so a single failure lists every copied
      // field of the language.
      if (texts.at(i) == englishTexts.at(i) && !allowed.contains(field)) copies << field;
    }
    EXPECT_TRUE(copies.isEmpty()) << copies.join(QStringLiteral(", ")).toStdString();
  }
  // English is included this time, as these are fixed values and not comparisons. For the port
  // hint only the start is fixed, up to 65535, because what follows is translated and Chinese goes
  // on with a full-width bracket and no space.
  for (AppLanguage language : kLanguages) {
    const AppStrings& strings = Localization::stringsFor(language);
    EXPECT_EQ(strings.liquidGlass, QStringLiteral("Liquid Glass"));
    EXPECT_EQ(strings.defaultDownloadsFolder, QStringLiteral("Downloads/Zelvo"));
    EXPECT_TRUE(strings.portRangeHint.startsWith(QStringLiteral("1024 \u2013 65535")));
  }
}

TEST(TextTablesTest, FixedRowsReadAsGiven) {
  // A pointer to member lets one loop read a different field for each row. A row with too few
  // texts still compiles: the missing ones are null, become an empty string and so fail against a
  // filled table.
  struct Row {
    QString AppStrings::*field;
    std::array<const char*, 8> texts;  // en vi zh ja ko fr de es
  };
  const Row rows[] = {
      {&AppStrings::oneItemLabel,
       {"1 item", "1 mục", "1 项", "1件", "1개 항목", "1 élément", "1 Element", "1 elemento"}},
      {&AppStrings::itemsCountFormat,
       {"%d items", "%d mục", "%d 项", "%d件", "%d개 항목", "%d éléments", "%d Elemente",
        "%d elementos"}},
      {&AppStrings::versionFormat,
       {"Version %@", "Phiên bản %@", "版本 %@", "バージョン %@", "버전 %@", "Version %@",
        "Version %@", "Versión %@"}},
      {&AppStrings::wantsToSendFormat,
       {"%@ wants to send %d item(s)", "%@ muốn gửi %d mục", "%@ 想要发送 %d 项",
        "%@ が %d 件を送信しようとしています", "%@님이 %d개 항목을 보내려고 합니다",
        "%@ souhaite envoyer %d élément(s)", "%@ möchte %d Element(e) senden",
        "%@ quiere enviar %d elemento(s)"}},
      {&AppStrings::sendingToFormat,
       {"Sending to %@", "Đang gửi tới %@", "正在发送给 %@", "%@ へ送信中", "%@님에게 보내는 중",
        "Envoi vers %@", "Sende an %@", "Enviando a %@"}},
      {&AppStrings::receivingFromFormat,
       {"Receiving from %@", "Đang nhận từ %@", "正在接收自 %@", "%@ から受信中",
        "%@님에게서 받는 중", "Réception depuis %@", "Empfange von %@", "Recibiendo de %@"}},
      {&AppStrings::portRangeHint,
       {"1024 – 65535 (default: 3333)", "1024 – 65535 (mặc định: 3333)", "1024 – 65535（默认：3333）",
        "1024 – 65535（既定: 3333）", "1024 – 65535 (기본값: 3333)",
        "1024 – 65535 (par défaut : 3333)", "1024 – 65535 (Standard: 3333)",
        "1024 – 65535 (predeterminado: 3333)"}},
      // This desktop's words where the texts name another platform's.
      {&AppStrings::revealFinder,
       {"File manager", "Trình quản lý tệp", "文件管理器", "ファイルマネージャー", "파일 관리자",
        "Gestionnaire de fichiers", "Dateimanager", "Gestor de archivos"}},
      {&AppStrings::sectionAbout,
       {"About Dravik", "Về Dravik", "关于 Dravik", "Dravik について", "Dravik 정보",
        "À propos de Dravik", "Über Dravik", "Acerca de Dravik"}},
  };
  for (const auto& row : rows) {
    for (size_t i = 0; i < kLanguages.size(); ++i) {
      EXPECT_EQ(Localization::stringsFor(kLanguages[i]).*row.field,
                QString::fromUtf8(row.texts[i]))
          << toText(kLanguages[i]).toStdString();
    }
  }
}

// The match is case-sensitive, and "Mac" counts only when no Latin letter follows. "Mac" before a
// space or a Chinese character is therefore caught, while "Macro" is not; "macOS" needs its own
// alternative because of its small m.
TEST(TextTablesTest, NoTextNamesAnotherPlatformsFacilities) {
  // The file manager and the computer are this desktop's; words of the
  // platform the texts were first written for would point to nothing here.
  static const QRegularExpression foreign(QStringLiteral("Finder|访达|Mac(?![A-Za-z])|macOS"));
  for (AppLanguage language : kLanguages) {
    const QStringList texts = Localization::stringsFor(language).values();
    for (int i = 0; i < texts.size(); ++i) {
      EXPECT_FALSE(texts.at(i).contains(foreign))
          << toText(language).toStdString() << " " << AppStrings::fieldNames().at(i).toStdString()
          << ": " << texts.at(i).toStdString();
    }
  }
  // The search above can only show that a word is absent, so one full sentence is pinned to show
  // what stands in its place.
  EXPECT_EQ(Localization::stringsFor(AppLanguage::en).webShareReceiveHint,
            QStringLiteral("Anyone on the same Wi-Fi can open this link to upload files to this "
                           "computer."));
}

TEST(LocalizationTest, SystemSettingFollowsTheLanguagePartOfTheLocale) {
  struct Case {
    QLocale locale;
    AppLanguage expected;
  };
  // Territory and script play no part: Traditional Chinese locales get the one Chinese table, and
  // fr_CA reads as French. A language without a table, such as pt_BR, and the C locale fall back
  // to English.
  const Case cases[] = {
      {QLocale(QStringLiteral("pt_BR")), AppLanguage::en},
      {QLocale(QStringLiteral("fr_CA")), AppLanguage::fr},
      {QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan), AppLanguage::zh},
      {QLocale(QStringLiteral("zh_Hant_HK")), AppLanguage::zh},
      {QLocale(QStringLiteral("vi_VN")), AppLanguage::vi},
      {QLocale(QStringLiteral("ja_JP")), AppLanguage::ja},
      {QLocale(QStringLiteral("ko_KR")), AppLanguage::ko},
      {QLocale(QStringLiteral("de_AT")), AppLanguage::de},
      {QLocale(QStringLiteral("es_MX")), AppLanguage::es},
      {QLocale(QStringLiteral("en_GB")), AppLanguage::en},
      {QLocale::c(), AppLanguage::en},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString());
    // The locale is passed in, so the result doesn't depend on the machine that runs the test.
    EXPECT_EQ(Localization::resolveEffectiveLanguage(AppLanguage::system, c.locale), c.expected);
    EXPECT_EQ(Localization::resolveStrings(AppLanguage::system, c.locale),
              Localization::stringsFor(c.expected));
    // A chosen language is kept whatever the system speaks.
    EXPECT_EQ(Localization::resolveEffectiveLanguage(AppLanguage::ja, c.locale), AppLanguage::ja);
    EXPECT_EQ(Localization::resolveStrings(AppLanguage::ja, c.locale).tabSend,
              QStringLiteral("送信"));
  }
}

// A language is labelled in its own name whatever strings are passed, so users can find theirs in
// an interface they can't read. The system entry takes its wording from the passed strings and
// adds the resolved language's own name: fr_FR gives " (Français)".
TEST(LocalizationTest, PickerLabels) {
  const AppStrings& japanese = Localization::stringsFor(AppLanguage::ja);
  EXPECT_EQ(Localization::languageSelectionLabel(AppLanguage::ko, japanese),
            QStringLiteral("한국어"));
  EXPECT_EQ(Localization::languageSelectionLabel(AppLanguage::zh, japanese),
            QStringLiteral("中文 (简体)"));
  EXPECT_EQ(Localization::languageSelectionLabel(AppLanguage::system, japanese,
                                                 QLocale(QStringLiteral("fr_FR"))),
            japanese.languageSystem + QStringLiteral(" (Français)"));
  EXPECT_EQ(Localization::languageSelectionLabel(
                AppLanguage::system, Localization::stringsFor(AppLanguage::en),
                QLocale(QStringLiteral("de_DE"))),
            QStringLiteral("System default (Deutsch)"));
}

// Inserted text must not be scanned again. With the alias "%d %@ 100%" and the count 2, a second
// pass would take the alias's own "%d" for a placeholder.
TEST(LocalizationTest, FormatsAreFilledInOnePass) {
  struct Case {
    QString pattern;
    QVariantList arguments;
    QString expected;
  };
  // Numbered placeholders count from 1: "%2$d von %1$@" with "Ann" and 4 takes the 4 first and
  // gives "4 von Ann". "%%" yields one percent sign, a placeholder without an argument stays as
  // written, and so does a lone "%" at the end.
  const Case cases[] = {
      {QStringLiteral("%@ wants to send %d item(s)"), {QStringLiteral("Bob"), 3},
       QStringLiteral("Bob wants to send 3 item(s)")},
      // An alias that looks like a format stays as it is.
      {QStringLiteral("%@ wants to send %d item(s)"), {QStringLiteral("%d %@ 100%"), 2},
       QStringLiteral("%d %@ 100% wants to send 2 item(s)")},
      {QStringLiteral("%d%%"), {50}, QStringLiteral("50%")},
      {QStringLiteral("%2$@ %1$@"), {QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("b a")},
      {QStringLiteral("%2$d von %1$@"), {QStringLiteral("Ann"), 4}, QStringLiteral("4 von Ann")},
      {QStringLiteral("Version %@"), {}, QStringLiteral("Version %@")},
      {QStringLiteral("trailing %"), {1}, QStringLiteral("trailing %")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Localization::format(c.pattern, c.arguments), c.expected) << c.pattern.toStdString();
  }
  // Alias first and count second in every language.
  for (AppLanguage language : kLanguages) {
    const QString text = Localization::format(
        Localization::stringsFor(language).wantsToSendFormat, {QStringLiteral("Mia"), 3});
    EXPECT_LT(text.indexOf(QStringLiteral("Mia")), text.indexOf(QLatin1Char('3')))
        << text.toStdString();
    // Neither argument contains a percent sign, so one found here would be a placeholder left
    // unfilled.
    EXPECT_FALSE(text.contains(QLatin1Char('%')));
  }
}

}  // namespace
}  // namespace zelvo
