/*
 * Installs this build into a temporary prefix with cmake --install, once in initTestCase, and
 * every other test reads that prefix through m_prefix. The tests check that the installed tree
 * holds exactly kInstalled, that the installed program answers --version and reaches its sync
 * helper, and that the icon and desktop entry are well formed. The last test builds a DEB with
 * cpack and inspects it with dpkg-deb, objdump, ldd and dpkg, so all of these tools must be on
 * PATH. Execute is the one way external commands are run, and it waits at most two minutes for
 * each.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

// Installs and packages this build for real, into temporary directories only.
class TestInstall : public QObject {
    Q_OBJECT

private:
    // A status of -1 means the command did not finish normally, and err then says why.
    struct Run {
        int status = -1;
        QString out;
        QString err;
    };

    // Runs program to the end and collects its output. When it fails to start, runs past 120 s or
    // crashes, status stays -1, err gets the QProcess error string, and the process is killed and
    // reaped so nothing keeps running after the test.
    static Run Execute(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.start(program, arguments);
        Run run;
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
            run.err = program + ": " + process.errorString();
            process.kill();
            process.waitForFinished();
            return run;
        }
        run.status = process.exitCode();
        run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        run.err = QString::fromLocal8Bit(process.readAllStandardError());
        return run;
    }

    // Every file below root, directories left out, as sorted relative paths.
    static QStringList FilesUnder(const QString& root)
    {
        QStringList files;
        // Hidden and System are needed so that dotfiles, sockets and devices would also be listed
        // and fail the exact comparison.
        QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            // A symlink to a directory counts as a file; without FollowSymlinks the iterator does
            // not descend into it.
            if (!info.isDir() || info.isSymLink())
                files.append(QDir(root).relativeFilePath(info.filePath()));
        }
        files.sort();
        return files;
    }

    // Kept in sorted order because it is compared with sorted lists; kEntry and kIcon pick entries
    // by index, so reordering the list changes what they name.
    const QStringList kInstalled{"bin/quorvale", "bin/quorvale-sync", "share/applications/quorvale.desktop",
                                 "share/icons/hicolor/scalable/apps/quorvale.svg"};
    const QString kEntry = kInstalled[2];
    const QString kIcon = kInstalled[3];
    // Lives for the whole test case and deletes the install tree when the object is destroyed.
    QTemporaryDir m_prefix;

private slots:
    void initTestCase()
    {
        QVERIFY(m_prefix.isValid());
        const Run run = Execute(CMAKE_COMMAND, {"--install", QUORVALE_BUILD_DIR, "--prefix", m_prefix.path()});
        // On failure, cmake's own output is shown.
        QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    }

    void installTreeHoldsExactlyTheProgramItsIconAndItsEntry()
    {
        // Exact equality, so any extra installed file fails the test as well.
        QCOMPARE(FilesUnder(m_prefix.path()), kInstalled);

        // The installed program runs on its own, away from the build tree.
        const Run version = Execute(m_prefix.filePath("bin/quorvale"), {"--version"});
        QCOMPARE(version.status, 0);
        QCOMPARE(version.out, QString("Quorvale v1.02\n"));
        // --sync is the installed helper's, found beside the program.
        QTemporaryDir empty;
        QProcess sync;
        sync.setWorkingDirectory(empty.path());
        // Run from an empty directory, --sync can only fail; exit 1 with the helper's message
        // shows that quorvale-sync was found beside the program and ran.
        sync.start(m_prefix.filePath("bin/quorvale"), {"--sync"});
        QVERIFY(sync.waitForFinished(30000));
        QCOMPARE(sync.exitCode(), 1);
        QVERIFY2(sync.readAllStandardError().contains("config.dat has no calendar to sync with"),
                 "the helper did not answer");

        QFile icon(m_prefix.filePath(kIcon));
        QVERIFY(icon.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&icon);
        // The root element must be svg; reading on to the end then catches any malformed XML later
        // in the file.
        QVERIFY(xml.readNextStartElement());
        QCOMPARE(xml.name(), QLatin1String("svg"));
        while (!xml.atEnd())
            xml.readNext();
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    }

    void desktopEntryValidates()
    {
        const Run run = Execute("desktop-file-validate", {m_prefix.filePath(kEntry)});
        QCOMPARE(run.status, 0);
        // Any output, even a hint, fails the test.
        QCOMPARE(run.out + run.err, QString());  // not even a hint
    }

    void desktopEntryStartsTheInstalledProgramWithItsIcon_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("Type") << "Type" << "Application";
        QTest::newRow("Name") << "Name" << "Quorvale";
        QTest::newRow("Exec: bin/quorvale") << "Exec" << "quorvale";
        QTest::newRow("Icon: the hicolor quorvale.svg") << "Icon" << "quorvale";
        QTest::newRow("Terminal") << "Terminal" << "false";
        QTest::newRow("Categories") << "Categories" << "Office;Calendar;";
    }

    void desktopEntryStartsTheInstalledProgramWithItsIcon()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFile file(m_prefix.filePath(kEntry));
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        QCOMPARE(lines.value(0), QString("[Desktop Entry]"));
        // The anchored pattern must match exactly one line, so a repeated key fails as well as a
        // wrong value.
        QCOMPARE(lines.filter(QRegularExpression("^" + key + "=")), QStringList{key + "=" + value});
        // Exactly one Comment line, and it may not be empty.
        QCOMPARE(lines.filter(QRegularExpression("^Comment=.+")).size(), 1);
    }

    void packageListsTheFilesAndDependsOnTheLibrariesUsed()
    {
        QTemporaryDir out;
        const Run made = Execute(CPACK_COMMAND,
                                 {"-G", "DEB", "-B", out.path(), "--config", QUORVALE_BUILD_DIR "/CPackConfig.cmake"});
        QVERIFY2(made.status == 0, qPrintable(made.out + made.err));
        const QStringList debs = QDir(out.path()).entryList({"*.deb"}, QDir::Files);
        // Exactly one package must have been made.
        QCOMPARE(debs.size(), 1);
        const QString deb = out.filePath(debs[0]);

        // dpkg-deb -f prints just the field's value followed by a newline.
        QCOMPARE(Execute("dpkg-deb", {"-f", deb, "Package"}).out, QString("quorvale\n"));
        QCOMPARE(Execute("dpkg-deb", {"-f", deb, "Version"}).out, QString("1.02\n"));

        QStringList listed;
        const Run contents = Execute("dpkg-deb", {"-c", deb});
        QCOMPARE(contents.status, 0);
        for (const QString& line : contents.out.split('\n', Qt::SkipEmptyParts)) {
            // In the tar-style listing, a leading 'd' marks a directory; the last space-separated
            // field is the path.
            if (!line.startsWith('d'))
                listed.append(line.section(' ', -1));
        }
        listed.sort();
        QStringList expected;
        // The package puts the tree under /usr, and dpkg-deb lists it with "./usr/" in front.
        for (const QString& file : kInstalled)
            expected.append("./usr/" + file);
        QCOMPARE(listed, expected);

        // "libqt6widgets6 (>= 6.3.0)" -> libqt6widgets6 -> "(>= 6.3.0)"
        QMap<QString, QString> depends;
        const Run control = Execute("dpkg-deb", {"-f", deb, "Depends"});
        // Splits the Depends field on ", "; the first word is the package, the rest its version
        // constraint, or empty when there is none.
        for (const QString& entry : control.out.trimmed().split(", ", Qt::SkipEmptyParts))
            depends.insert(entry.section(' ', 0, 0), entry.section(' ', 1));
        for (const char* package : {"libqt6widgets6", "libqt6gui6", "libqt6core6", "libsqlite3-0", "fonts-liberation2"})
            QVERIFY2(depends.contains(package), qPrintable(control.out));

        // The sync's helper brings the network and the keyring.
        for (const char* package : {"libqt6network6", "libsecret-1-0"})
            QVERIFY2(depends.contains(package), qPrintable(control.out));

        // Every Qt, SQLite and keyring library the packaged programs link
        // comes from a package it depends on, with the version
        // dpkg-shlibdeps worked out; the calendar itself links neither the
        // network nor the keyring.
        QTemporaryDir tree;
        QCOMPARE(Execute("dpkg-deb", {"-x", deb, tree.filePath("root")}).status, 0);
        // Matches the NEEDED entries that objdump -p prints from the dynamic section, limited to
        // Qt 6, SQLite and libsecret.
        static const QRegularExpression needed("^\\s*NEEDED\\s+(libQt6\\S+|libsqlite3\\S+|libsecret\\S+)$",
                                               QRegularExpression::MultilineOption);
        for (const QString name : {"quorvale", "quorvale-sync"}) {
            const QString program = tree.filePath("root/usr/bin/" + name);
            const Run headers = Execute("objdump", {"-p", program});
            const QString paths = Execute("ldd", {program}).out;
            int libraries = 0;
            QStringList linked;
            for (const auto& m : needed.globalMatch(headers.out)) {
                ++libraries;
                linked << m.captured(1);
                const QRegularExpression found("^\\s*" + QRegularExpression::escape(m.captured(1)) + " => (\\S+)",
                                               QRegularExpression::MultilineOption);
                // ldd prints lines of the form "name => path", which give the file the name
                // resolves to on this system.
                const QString path = found.match(paths).captured(1);
                // The path is made canonical so that dpkg -S finds the file it actually owns
                // rather than a symlink to it.
                const Run owner = Execute("dpkg", {"-S", QFileInfo(path).canonicalFilePath()});
                QVERIFY2(owner.status == 0, qPrintable(m.captured(1) + ": " + owner.err));
                // dpkg -S answers "package:arch: path" or "package: path"; the text before the
                // first colon is the package name.
                const QString package = owner.out.section(':', 0, 0);
                // The owning package must appear in Depends with a ">=" version.
                QVERIFY2(depends.value(package).startsWith("(>= "), qPrintable(m.captured(1) + " from " + package));
            }
            // Each program must need at least four of these libraries.
            QVERIFY(libraries >= 4);
            const bool network = linked.join(' ').contains("libQt6Network") || linked.join(' ').contains("libsecret");
            // Network or keyring libraries have to appear in the sync helper and must be absent
            // from the calendar.
            QVERIFY2(network == (name == "quorvale-sync"), qPrintable(name + ": " + linked.join(' ')));
        }
    }
};

QTEST_GUILESS_MAIN(TestInstall)
#include "test_install.moc"
