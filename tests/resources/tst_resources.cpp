/*
 * Checks the resource bundle under :/resources/common directly through Qt's resource paths, with
 * no windows built. One data-driven slot pairs each picture path with the pixel size the interface
 * expects. The other slots count the bundle's files and check each normal/@2x picture pair, parse
 * the stylesheet into rules keyed by selector suffix, check that the GIF animation plays and
 * loops, and register the bundled font. The slots share no state and can run in any order.
 */
#include <QFile>
#include <QFontDatabase>
#include <QImageReader>
#include <QMovie>
#include <QRegularExpression>
#include <QtTest>

// The resource bundle: every file the windows and the tray load is there at the size they expect.
class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void usedPicturesHaveTheirSize_data();
    void usedPicturesHaveTheirSize();
    void bundleHoldsEveryFile();
    void styleSheetHasTheFourMenuRules();
    void animationIsALoopingGif();
    void fontIsQuicksand();
};

void TestResources::usedPicturesHaveTheirSize_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");

    // Each row is tagged with its path relative to the bundle root, and the lambda prepends that
    // root, so a failing row names the file.
    const auto row = [](const char *path, int width, int height) {
        QTest::newRow(path) << QStringLiteral(":/resources/common/") + QLatin1String(path) << QSize(width, height);
    };
    row("images/logo_update.png", 40, 40);
    row("images/logo_update@2x.png", 124, 136);
    row("images/Animations/DefaultMacLoadingAnimation.gif", 630, 637);
    row("images/Flags/UN.png", 32, 24);
    row("images/Flags/UN@2x.png", 64, 48);
    row("images/btn_enter.png", 44, 44);
    row("images/app_store_btn.png", 44, 44);
    row("images/google_play_btn.png", 44, 44);
    row("images/btn_disconnect.png", 88, 119);
    row("images/btn_connect.png", 88, 119);
    row("images/ic_no_connection.png", 40, 44);
    for (const char *name : {"images/ic_log_ip.png", "images/ic_log_session.png", "images/ic_log_downloaded.png",
                             "images/ic_log_sent.png"}) {
        row(name, 34, 34);
    }
    // Only the @2x menu icons are listed, each 48 x 48; the name containing spaces is used exactly
    // as it stands.
    for (const char *name :
         {"images/ic_menu_main@2x.png", "images/ic_menu_settings@2x.png", "images/ic_menu_about@2x.png",
          "images/ic_menu_profile@2x.png", "images/ic_menu_help@2x.png", "images/ic_menu_logout@2x.png",
          "images/ic_menu_main_active@2x.png", "images/ic_menu_settings_active@2x.png",
          "images/ic_menu_about_active@2x.png", "images/ic_menu_profile_active@2x.png", "images/ic_menu copy 11@2x.png",
          "images/ic_menu_logout_active@2x.png"}) {
        row(name, 48, 48);
    }
    row("images/switch_on.png", 44, 20);
    row("images/switch_off.png", 44, 20);
    row("images/about_bg.jpg", 720, 520);
    row("images/popup.png", 328, 86);
    row("images/logo.png", 340, 80);
}

void TestResources::usedPicturesHaveTheirSize()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);

    // QImageReader reports the size from the header alone, so the full QImage decode below still
    // catches a file whose header is fine but whose pixel data is not.
    QImageReader reader(path);
    QVERIFY2(reader.canRead(), qPrintable(reader.errorString()));
    QCOMPARE(reader.size(), size);
    QVERIFY(!QImage(path).isNull());
}

void TestResources::bundleHoldsEveryFile()
{
    QStringList files;
    // Recursing into subfolders means pictures in Flags and Animations, and files outside images,
    // count too.
    QDirIterator it(QStringLiteral(":/resources/common"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << it.next();
    }
    // The count is exact, so adding or removing any file in the bundle fails here until this
    // number changes.
    QCOMPARE(files.size(), 129);

    // Every picture comes in two sizes, but for the few that exist in one size only.
    const QStringList singleSize{QStringLiteral("logo"),           QStringLiteral("ic_log_downloaded"),
                                 QStringLiteral("ic_log_ip"),      QStringLiteral("ic_log_sent"),
                                 QStringLiteral("ic_log_session"), QStringLiteral("ic_log_vpn_protocol")};
    QDir images(QStringLiteral(":/resources/common/images"));
    // Without recursion, only files lying directly in images are paired; subfolder pictures are
    // not.
    const QStringList pictures = images.entryList(QDir::Files);
    QCOMPARE(pictures.size(), 124);
    for (const QString &picture : pictures) {
        if (picture.contains(QLatin1String("@2x"))) {
            continue;
        }
        const QString base = QFileInfo(picture).completeBaseName();
        if (singleSize.contains(base)) {
            QVERIFY2(!images.exists(base + QStringLiteral("@2x.png")), qPrintable(picture));
            continue;
        }
        QVERIFY2(images.exists(base + QStringLiteral("@2x.png")), qPrintable(picture));
        if (base == QLatin1String("logo_update")) {
            continue; // the window icon's large variant has a shape of its own (124 x 136)
        }
        const QSize normal = QImageReader(images.filePath(picture)).size();
        const QSize doubled = QImageReader(images.filePath(base + QStringLiteral("@2x.png"))).size();
        QCOMPARE(doubled, normal * 2);
    }
}

void TestResources::styleSheetHasTheFourMenuRules()
{
    QFile file(QStringLiteral(":/resources/common/stylesheet.css"));
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QVERIFY(file.isOpen());
    QString css = QString::fromUtf8(file.readAll());
    QVERIFY(css.contains(QLatin1String("Main Form")));
    // The non-greedy match with dot-matches-everything removes multi-line comments, and two
    // comments never swallow the rule between them.
    css.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption));

    // selector -> declarations, with the two menu lists named in every selector.
    QMap<QString, QStringList> rules;
    // Captures one selector list and its body per rule; the body may hold no nested braces.
    const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^{}]*)\\}"));
    for (auto match = rule.globalMatch(css); match.hasNext();) {
        const QRegularExpressionMatch m = match.next();
        QStringList selectors = m.captured(1).split(QLatin1Char(','));
        for (QString &selector : selectors) {
            selector = selector.simplified();
        }
        QString suffix;
        for (const QString &list : {QStringLiteral("listWidgetMenuItems"), QStringLiteral("listWidgetLogOut")}) {
            const auto found = std::find_if(selectors.cbegin(), selectors.cend(), [&](const QString &s) {
                return s.startsWith(QStringLiteral("#MainDialogWindow #") + list);
            });
            // Every rule in the sheet must name both menu lists, so any other rule fails the test.
            QVERIFY2(found != selectors.cend(), qPrintable(m.captured(1)));
            // The suffix left after the loop comes from the listWidgetLogOut selector, e.g.
            // "#MainDialogWindow #listWidgetLogOut::item:hover" gives "::item:hover"; the bare
            // rule gives an empty suffix.
            suffix = found->mid(QStringLiteral("#MainDialogWindow #").size() + list.size());
        }
        QStringList declarations;
        for (const QString &declaration : m.captured(2).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (!declaration.simplified().isEmpty()) {
                // Whitespace is collapsed and " :" becomes ":", so "color : #7e8095" compares
                // equal to "color: #7e8095".
                declarations << declaration.simplified().replace(QStringLiteral(" :"), QStringLiteral(":"));
            }
        }
        // A repeated suffix overwrites the earlier rule, which leaves fewer than four keys and
        // fails the size check below.
        rules.insert(suffix, declarations);
    }
    QCOMPARE(rules.size(), 4);
    QCOMPARE(rules.value(QString()),
             QStringList({QStringLiteral("border: none"), QStringLiteral("background-color: #252847"),
                          QStringLiteral("font-size: 14px"), QStringLiteral("color: #7e8095")}));
    QCOMPARE(rules.value(QStringLiteral("::item")), QStringList({QStringLiteral("height: 48px")}));
    QCOMPARE(rules.value(QStringLiteral("::item:selected")),
             QStringList({QStringLiteral("background-color: #1f2035"), QStringLiteral("color: #bdc0cd")}));
    QCOMPARE(rules.value(QStringLiteral("::item:hover")),
             QStringList({QStringLiteral("background-color: #1f2035"), QStringLiteral("color: #7c808e")}));
}

void TestResources::animationIsALoopingGif()
{
    const QString path = QStringLiteral(":/resources/common/images/Animations/DefaultMacLoadingAnimation.gif");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(6), QByteArray("GIF89a"));

    QMovie movie(path);
    QVERIFY(movie.isValid());
    QVERIFY(movie.frameCount() > 1);
    QCOMPARE(movie.loopCount(), -1);
    movie.start();
    // Waits for the movie to move past frame 0 while the event loop runs, which proves it really
    // animates.
    QTRY_VERIFY(movie.currentFrameNumber() > 0);
    QCOMPARE(movie.currentImage().size(), QSize(630, 637));
}

void TestResources::fontIsQuicksand()
{
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/resources/common/fonts/Quicksand-Regular.ttf"));
    // addApplicationFont returns -1 when the file cannot be loaded as a font.
    QVERIFY(id >= 0);
    QVERIFY(QFontDatabase::applicationFontFamilies(id).contains(QStringLiteral("Quicksand")));
}

// Creates the application object that the font database and the image readers need before any slot
// runs.
QTEST_MAIN(TestResources)
#include "tst_resources.moc"
