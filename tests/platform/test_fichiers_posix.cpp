// The POSIX file layer: permissions, links, special files, mounts and the
// system-call seam. The cases of both systems are in test_fichiers.cpp.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "appels_systeme.h"
#include "enfant.h"
#include "erreur_es.h"
#include "fichiers.h"
#include "fichiers_test.h"
#include "liste_fichier.h"

namespace qv::plateforme {
namespace {

namespace fs = std::filesystem;
using test::ecrire_octets;
using test::lire_octets;
using test::livrer_liste;
using test::RepertoireTemp;

TEST(FamilleFat, CeQueDisentLesMontagesEtLePremierSecteur) {
    // Lines as the kernel wrote them for fusefat, exfat-fuse and ntfs-3g.
    const std::string infos =
        "26 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "50 32 0:44 / /media/cle rw,nosuid,nodev,relatime - fuse.fusefat fusefat rw,user_id=0\n"
        "51 32 7:0 / /media/exfat rw,nosuid,nodev,relatime - fuseblk /dev/loop0 rw,blksize=4096\n"
        "52 32 7:1 / /media/ntfs rw,relatime shared:7 master:2 - fuseblk /dev/loop1 rw\n";
    struct Cas {
        unsigned majeur, mineur;
        const char* type;
        const char* source;
    };
    for (const Cas& c :
         {Cas{0, 44, "fuse.fusefat", "fusefat"}, Cas{7, 0, "fuseblk", "/dev/loop0"},
          Cas{7, 1, "fuseblk", "/dev/loop1"}, Cas{8, 1, "ext4", "/dev/sda1"}, Cas{9, 9, "", ""}}) {
        std::string source;
        EXPECT_EQ(type_de_montage(infos, makedev(c.majeur, c.mineur), source), c.type) << c.type;
        EXPECT_EQ(source, c.source) << c.type;
    }
    // fuseblk says no more: the volume's first sector does.
    const auto secteur = [](std::size_t ou, std::string_view nom, bool signe = true) {
        std::string s(512, '\0');
        s.replace(ou, nom.size(), nom);
        if (signe) s.replace(510, 2, "\x55\xAA");
        return s;
    };
    EXPECT_EQ(type_du_secteur(secteur(3, "EXFAT   ")), "exfat");
    EXPECT_EQ(type_du_secteur(secteur(3, "NTFS    ")), "ntfs");
    EXPECT_EQ(type_du_secteur(secteur(82, "FAT32   ")), "vfat");
    EXPECT_EQ(type_du_secteur(secteur(54, "FAT16   ")), "vfat");
    EXPECT_EQ(type_du_secteur(secteur(3, "EXFAT   ", false)), "");
    EXPECT_EQ(type_du_secteur(secteur(3, "MSDOS5.0")), "");
    EXPECT_EQ(type_du_secteur("court"), "");
}

int fichiers_dans(const fs::path& dir) {
    int n = 0;
    for ([[maybe_unused]] auto& f : fs::directory_iterator(dir)) ++n;
    return n;
}

TEST(Reecriture, GardeLesDroitsDuFichier) {
    RepertoireTemp dir;
    ecrire_octets(dir / "f", "ancien");
    fs::permissions(dir / "f",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    livrer_liste(dir / "f", "nouveau");
    EXPECT_EQ(fs::status(dir / "f").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(Reecriture, UnLienNEstJamaisSuivi) {
    // A list is never written through a link: refused, the link and its
    // target as they were. Where no list was read (autorun.inf), the link
    // itself is replaced, its target untouched.
    for (const bool cible_presente : {true, false}) {
        for (const bool liste : {true, false}) {
            RepertoireTemp dir;
            fs::create_directory(dir / "ailleurs");
            if (cible_presente) ecrire_octets(dir / "ailleurs" / "vrai.dat", "ancien");
            fs::create_symlink("ailleurs/vrai.dat", dir / "lien.dat");
            std::string r;
            try {
                if (liste) {
                    livrer_liste(dir / "lien.dat", "nouveau");
                } else {
                    test::reecrire_fichier(dir / "lien.dat", "nouveau");
                }
            } catch (const ErreurES& e) {
                r = std::to_string(e.code());
            }
            const std::string cas = std::to_string(cible_presente) + std::to_string(liste);
            EXPECT_EQ(r, liste ? "5" : "") << cas;
            EXPECT_EQ(fs::is_symlink(dir / "lien.dat"), liste) << cas;
            if (!liste) {
                EXPECT_EQ(lire_octets(dir / "lien.dat"), "nouveau") << cas;
            }
            EXPECT_EQ(fs::exists(dir / "ailleurs" / "vrai.dat"), cible_presente) << cas;
            if (cible_presente) {
                EXPECT_EQ(lire_octets(dir / "ailleurs" / "vrai.dat"), "ancien");
            }
        }
    }
}

// Others, the child without root's rights among them, may read the
// folder's files but add none.
void fermer_aux_autres(const fs::path& dossier) {
    fs::permissions(dossier, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
}

TEST(Reecriture, EnPlaceQuandLeRepertoireRefuseUnNouveauFichier) {
    RepertoireTemp dir;
    fs::create_directory(dir / "ferme");
    ecrire_octets(dir / "ferme" / "f", "un contenu plus long");
    fs::permissions(dir / "ferme" / "f", fs::perms::all);
    fermer_aux_autres(dir / "ferme");
    const std::string r = test::dans_enfant(
        [&] {
            std::string s;
            try {
                livrer_liste(dir / "ferme" / "f", "court");
            } catch (const ErreurES& e) {
                s = e.what();
            }
            // A file that does not exist yet cannot be made there at all.
            try {
                livrer_liste(dir / "ferme" / "g", "x");
            } catch (const ErreurES& e) {
                s += std::to_string(e.code());
            }
            return s;
        },
        {.sans_privileges = true});
    EXPECT_EQ(r, "5");
    EXPECT_EQ(lire_octets(dir / "ferme" / "f"), "court");
    EXPECT_FALSE(fs::exists(dir / "ferme" / "g"));
}

TEST(Reecriture, EnPlaceUnAncienEnregistrementCompletNePassePlusPourLeDernier) {
    // A whole list left under the complete name would be taken, after an
    // in-place save cut short, for a save made later than it.
    struct Cas {
        const char* nom;
        fs::perms droits_fini;  // of the leftover, in a folder that takes no new file
        const char* erreur;     // what the save says
        const char* liste;      // "liste.dat" afterwards
    };
    const std::string ancien = test::liste_de(3, 'a');
    const std::string reste = test::liste_de(5, 'b');
    const std::string nouveau = test::liste_de(2, 'c');
    for (const Cas& c : {Cas{"reste inscriptible: vide", fs::perms::all, "", "nouveau"},
                         Cas{"reste intouchable: refus", fs::perms::owner_read, "5", "ancien"}}) {
        RepertoireTemp dir;
        fs::create_directory(dir / "ferme");
        const fs::path liste = dir / "ferme" / "liste.dat";
        const fs::path fini = test::chemin_complet(liste);
        ecrire_octets(liste, ancien);
        ecrire_octets(fini, reste);
        fs::permissions(liste, fs::perms::all);
        fs::permissions(fini, c.droits_fini);
        fermer_aux_autres(dir / "ferme");
        const std::string r = test::dans_enfant(
            [&] {
                try {
                    livrer_liste(liste, nouveau);
                } catch (const ErreurES& e) {
                    return std::to_string(e.code());
                }
                return std::string();
            },
            {.sans_privileges = true});
        EXPECT_EQ(r, c.erreur) << c.nom;
        EXPECT_EQ(lire_octets(liste), std::string(c.liste) == "nouveau" ? nouveau : ancien)
            << c.nom;
        // Whatever is left under the complete name holds no records.
        EXPECT_TRUE(!fs::exists(fini) || lire_octets(fini).empty() || r != "") << c.nom;
        if (r.empty()) {
            // The next in-place save cut short: the list is what is left of
            // it, never the old leftover.
            ecrire_octets(liste, nouveau.substr(0, 100));
            TableTaches t;
            charger_liste(liste, t);
            EXPECT_EQ(t.nb_taches(), 1) << c.nom;
        }
    }
}

TEST(Reecriture, EchecDeLEcritureSupprimeLeTemporaire) {
    RepertoireTemp dir;
    ecrire_octets(dir / "f", "ancien");
    autoriser_temporaire_anonyme(false);
    injecter([](Appel a, int, std::size_t) { return Sort{a == Appel::write ? ENOSPC : 0}; });
    EXPECT_THROW(livrer_liste(dir / "f", "nouveau"), ErreurES);
    injecter({});
    autoriser_temporaire_anonyme(true);
    EXPECT_EQ(lire_octets(dir / "f"), "ancien");
    EXPECT_EQ(fichiers_dans(dir.chemin()), 1);
}

// "code message" of the error, or "" when the save succeeds.
std::string erreur_de(const fs::path& chemin, const std::string& octets) {
    return test::code_de([&] { livrer_liste(chemin, octets); });
}

TEST(Reecriture, DisquePleinNEcritJamaisEnPlace) {
    // No inode left for a temporary file (a full key): the save fails and
    // the old list stays whole.
    RepertoireTemp dir;
    const std::string ancien(800, 'a');
    const std::string r = test::dans_enfant(
        [&] {
            const std::string d = dir.chemin().string();
            if (::mount("tmpfs", d.c_str(), "tmpfs", 0, "size=1m,nr_inodes=3,mode=0777") != 0) {
                return std::string("mount: ") + std::strerror(errno);
            }
            ecrire_octets(dir / "liste.dat", ancien);
            for (int i = 0; i < 10; ++i) {
                std::FILE* f = std::fopen((dir / ("plein" + std::to_string(i))).c_str(), "w");
                if (f == nullptr) break;
                std::fclose(f);
            }
            std::string s = erreur_de(dir / "liste.dat", std::string(8000, 'n'));
            return s + (lire_octets(dir / "liste.dat") == ancien ? " intact" : " abime");
        },
        {.montages_prives = true});
    EXPECT_EQ(r, "101 Disque plein intact");
}

TEST(Reecriture, SeulUnFichierOrdinaireEstRemplace) {
    // A device, a pipe, a socket or a folder, as the file or as a link's
    // target: refused, and left as it was.
    struct Cas {
        const char* nom;
        fs::file_type type;
    };
    for (const Cas& c : {Cas{"fifo", fs::file_type::fifo}, Cas{"socket", fs::file_type::socket},
                         Cas{"peripherique", fs::file_type::character},
                         Cas{"repertoire", fs::file_type::directory}}) {
        for (const bool par_lien : {false, true}) {
            RepertoireTemp dir;
            const fs::path chose = dir / c.nom;
            int ok = 0;
            switch (c.type) {
                case fs::file_type::fifo:
                    ok = ::mkfifo(chose.c_str(), 0666);
                    break;
                case fs::file_type::socket: {
                    sockaddr_un a{};
                    a.sun_family = AF_UNIX;
                    std::strncpy(a.sun_path, chose.c_str(), sizeof a.sun_path - 1);
                    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
                    ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
                    ::close(s);
                    break;
                }
                case fs::file_type::character:
                    // The null device's numbers: writing to it harms nothing.
                    if (::geteuid() != 0) continue;
                    ok = ::mknod(chose.c_str(), S_IFCHR | 0666, ::makedev(1, 3));
                    break;
                default:
                    fs::create_directory(chose);
            }
            ASSERT_EQ(ok, 0) << c.nom;
            const fs::path liste = par_lien ? dir / "liste.dat" : chose;
            if (par_lien) fs::create_symlink(chose, liste);
            const std::string r = test::dans_enfant(
                [&] {
                    ::alarm(10);  // a save that waits for a reader never ends
                    return erreur_de(liste, "nouveau");
                },
                {});
            EXPECT_EQ(r, "5 Acc\xE8s au fichier refus\xE9") << c.nom << par_lien;
            EXPECT_EQ(fs::symlink_status(chose).type(), c.type) << c.nom << par_lien;
            EXPECT_EQ(fs::is_symlink(liste), par_lien) << c.nom;
        }
    }
}

TEST(Reecriture, LeTemporaireNAppartientQuAuProprietaire) {
    // Until it takes the old file's mode, nobody else can open the new list.
    RepertoireTemp dir;
    ecrire_octets(dir / "f", "ancien");
    fs::permissions(dir / "f", fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::others_read);
    const mode_t masque = ::umask(022);
    std::vector<unsigned> modes;
    injecter([&](Appel a, int, std::size_t) {
        if (a != Appel::write) return Sort{};
        for (auto& e : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const std::string cible = fs::read_symlink(e.path(), ec).string();
            if (ec || cible.rfind(dir.chemin().string(), 0) != 0) continue;
            if (cible == (dir / "f").string()) continue;
            struct stat st {};
            if (::stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                modes.push_back(st.st_mode & 0777);
            }
        }
        return Sort{};
    });
    livrer_liste(dir / "f", "nouveau");
    injecter({});
    ::umask(masque);
    EXPECT_EQ(modes, std::vector<unsigned>{0600});
    EXPECT_EQ(lire_octets(dir / "f"), "nouveau");
    EXPECT_EQ(fs::status(dir / "f").permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read |
                                                       fs::perms::others_read);
}

}  // namespace
}  // namespace qv::plateforme
