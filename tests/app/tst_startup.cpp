#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPluginLoader>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The built client started as a user would, from a folder of its own whose
// plugins folder holds no usable link plugin: start-up fails, and the program
// says why on standard error and ends instead of waiting on a message box that
// no one can see.
class StartupTest : public QObject
{
    Q_OBJECT

public:
    enum Plugin { NoPlugin, TruncatedPlugin, NotALibrary };
    Q_ENUM(Plugin)

private slots:
    void initTestCase();
    void startWithoutUsablePlugin_data();
    void startWithoutUsablePlugin();
};

void StartupTest::initTestCase()
{
    // The client also looks in the install prefix; a plugin there would be
    // found and the start would succeed.
    const QDir installed(QStringLiteral(ZARVO_PLUGIN_INSTALL_DIR));
    QVERIFY2(installed.entryList(QDir::Files).isEmpty(),
             qPrintable(QStringLiteral("these tests need no link plugin installed in %1")
                            .arg(installed.path())));
}

void StartupTest::startWithoutUsablePlugin_data()
{
    QTest::addColumn<Plugin>("plugin");
    QTest::addColumn<QString>("platform");
    for (const char *platform : {"offscreen", "minimal"}) {
        const QByteArray tag(platform);
        const QString name = QLatin1String(platform);
        QTest::newRow(tag + ", empty plugins folder") << NoPlugin << name;
        QTest::newRow(tag + ", truncated plugin") << TruncatedPlugin << name;
        QTest::newRow(tag + ", text file named as a plugin") << NotALibrary << name;
    }
}

void StartupTest::startWithoutUsablePlugin()
{
    QFETCH(Plugin, plugin);
    QFETCH(QString, platform);

    const QTemporaryDir root;
    QVERIFY(root.isValid());
    // bin/ as installed, so that the folder the client derives from its own
    // place for an installed plugin lies inside the temporary folder too.
    const QDir bin(root.filePath(QStringLiteral("bin")));
    QVERIFY(QDir().mkpath(bin.filePath(QStringLiteral("plugins"))));
    const QString client = bin.filePath(QStringLiteral("zarvo-client"));
    QVERIFY(QFile::copy(QStringLiteral(ZARVO_CLIENT_PROGRAM), client));

    const QString pluginFile = bin.filePath(
        QStringLiteral("plugins/") + QFileInfo(QStringLiteral(ZARVO_LINK_PLUGIN_FILE)).fileName());
    if (plugin == TruncatedPlugin) {
        QFile whole(QStringLiteral(ZARVO_LINK_PLUGIN_FILE));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        QFile cut(pluginFile);
        QVERIFY(cut.open(QIODevice::WriteOnly));
        // Cut within its first page: the headers there promise what is gone.
        QVERIFY(cut.write(whole.read(4096)) == 4096);
    } else if (plugin == NotALibrary) {
        QFile text(pluginFile);
        QVERIFY(text.open(QIODevice::WriteOnly));
        QVERIFY(text.write("not a plugin\n") > 0);
    }

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    process.setProcessEnvironment(environment);
    process.start(client, {});
    QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
    // Far more than a start needs; an error box waiting for a click would never end.
    const bool ended = process.waitForFinished(20000);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    QVERIFY2(ended, "the client did not end after a failed start");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY(process.exitCode() != 0);

    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(errors.contains(QLatin1String("The controller link could not be created")),
             qPrintable(errors));
    if (plugin == NoPlugin) {
        QVERIFY2(errors.contains(QLatin1String("no link plugin of class")), qPrintable(errors));
        QVERIFY2(errors.contains(bin.filePath(QStringLiteral("plugins"))), qPrintable(errors));
    } else {
        // Named by its file, with the reason the plugin loader itself gives.
        QPluginLoader loader(pluginFile);
        QVERIFY(loader.metaData().isEmpty());
        const QString reason = loader.errorString();
        QVERIFY(!reason.isEmpty());
        QVERIFY2(errors.contains(QFileInfo(pluginFile).canonicalFilePath()), qPrintable(errors));
        QVERIFY2(errors.contains(reason), qPrintable(errors + u'\n' + reason));
        QVERIFY2(!errors.contains(QLatin1String("no link plugin of class")), qPrintable(errors));
    }
}

QTEST_GUILESS_MAIN(StartupTest)
#include "tst_startup.moc"
