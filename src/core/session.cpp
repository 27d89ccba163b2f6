#include "session.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <memory>
#include <utility>

#include "autorun.h"
#include "copies_conflit.h"
#include "erreur_es.h"
#include "verrouillage.h"

namespace fs = std::filesystem;

namespace qv {

namespace {

Vu voir(const fs::path& chemin) {
    return {plateforme::signature(chemin),
            plateforme::signature(chemin.has_parent_path() ? chemin.parent_path() : ".")};
}

Evenement erreur(std::exception_ptr e) {
    Evenement ev;
    ev.genre = Evenement::Genre::erreur;
    ev.erreur = std::move(e);
    return ev;
}

void dire_reprise(const Reprise& r, Evenements& evenements) {
    if (r.de_copies > 0 || r.reunion)
        evenements.push_back({Evenement::Genre::de_copies, r.de_copies, {}, {}, r.reunion});
    if (r.d_interruption > 0) {
        evenements.push_back({Evenement::Genre::d_interruption, r.d_interruption, {}, {}});
    }
    for (const fs::path& copie : r.laissees) {
        evenements.push_back({Evenement::Genre::copie_laissee, 0, copie, {}});
    }
    if (!r.historique) evenements.push_back({Evenement::Genre::historique_non_ecrit, 0, {}, {}});
}

Evenement dire_restauration(const Restauration& r) {
    Evenement e;
    e.genre = Evenement::Genre::restauration;
    e.nombre = r.revenus;
    e.partis = r.partis;
    return e;
}

std::string message_de(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return {};
    }
}

}  // namespace

fs::path repertoire_du_programme() { return plateforme::repertoire_programme(); }
fs::path chemin_de_la_liste() { return repertoire_du_programme() / "liste.dat"; }

SessionListe::SessionListe(fs::path chemin, Poster poster)
    : chemin_(std::move(chemin)),
      proprietaire_(std::this_thread::get_id()),
      poster_(std::move(poster)),
      travailleur_([this] { boucle(); }) {}

SessionListe::~SessionListe() {
    {
        const std::lock_guard<std::mutex> l(verrou_);
        arret_ = true;
    }
    reveil_.notify_one();
    travailleur_.join();
}

void SessionListe::quand_libre(std::function<void()> action) {
    assert(chez_le_proprietaire());
    if (!occupee()) {
        action();
        return;
    }
    quand_libre_.push_back(std::move(action));
}

void SessionListe::changer(std::function<void(TableTaches&)> changement) {
    assert(chez_le_proprietaire());
    quand_libre([this, changement = std::move(changement)] {
        // Only ever run when the worker reads nothing.
        assert(!occupee() && chez_le_proprietaire());
        changement(table_);
    });
}

void SessionListe::lancer(Travail travail) {
    assert(chez_le_proprietaire());
    a_faire_.push_back(std::move(travail));
    ++en_cours_;
    suivant();
}

void SessionListe::suivant() {
    if (en_main_ || a_faire_.empty()) return;
    en_main_ = true;
    {
        const std::lock_guard<std::mutex> l(verrou_);
        const bool attendre =
            !attente_depuis_ || horloge_() - *attente_depuis_ < attente_historique;
        donne_.emplace(std::move(a_faire_.front()),
                       Etat{vu_, annonces_, !table_.modifiee(), attendre});
    }
    a_faire_.pop_front();
    reveil_.notify_one();
}

void SessionListe::boucle() {
    for (;;) {
        std::optional<std::pair<Travail, Etat>> travail;
        {
            std::unique_lock<std::mutex> l(verrou_);
            reveil_.wait(l, [this] { return arret_ || donne_; });
            // Work already handed over is done, even at the end.
            if (!donne_) return;
            travail = std::move(donne_);
            donne_.reset();
        }
        std::function<void()> suite;
        try {
            suite = travail->first(travail->second);
        } catch (...) {
            suite = [e = std::current_exception()] { std::rethrow_exception(e); };
        }
        poster_([this, suite = std::move(suite)] { rendu(suite); });
    }
}

void SessionListe::rendu(const std::function<void()>& suite) {
    en_main_ = false;
    --en_cours_;
    // The next piece goes to the worker only once this one's result is in
    // the table, even when saying it fails.
    std::exception_ptr premiere;
    try {
        suite();
    } catch (...) {
        premiere = std::current_exception();
    }
    suivant();
    // What waited for the end runs, each even when one before it fails.
    while (!occupee() && !quand_libre_.empty()) {
        std::function<void()> action = std::move(quand_libre_.front());
        quand_libre_.erase(quand_libre_.begin());
        try {
            action();
        } catch (...) {
            if (!premiere) premiere = std::current_exception();
        }
    }
    if (premiere) std::rethrow_exception(premiere);
}

void SessionListe::filtrer(Evenements& evenements, bool d_un_regard) {
    Evenements gardes;
    for (Evenement& e : evenements) {
        if (e.genre == Evenement::Genre::copie_laissee) {
            if (std::find(copies_dites_.begin(), copies_dites_.end(), e.copie) !=
                copies_dites_.end()) {
                continue;
            }
            copies_dites_.push_back(e.copie);
        }
        if (e.genre == Evenement::Genre::historique_non_ecrit) {
            if (historique_dit_) continue;
            historique_dit_ = true;
        }
        if (e.genre == Evenement::Genre::erreur) {
            const std::string m = message_de(e.erreur);
            if (d_un_regard && erreur_dite_ == m) continue;
            erreur_dite_ = m;
        }
        gardes.push_back(std::move(e));
    }
    evenements = std::move(gardes);
}

void SessionListe::ouvrir(std::function<void(Ouverture&)> fini) {
    lancer([this, fini = std::move(fini)](const Etat&) -> std::function<void()> {
        auto lue = std::make_shared<TableTaches>();
        auto o = std::make_shared<Ouverture>();
        Vu vu = voir(chemin_);
        o->annonces = plateforme::changements_annonces(
            chemin_.has_parent_path() ? chemin_.parent_path() : ".");
        try {
            const Chargement c = charger_liste(chemin_, *lue);
            o->chargee = c.ouverte;
            o->lue = true;
            if (c.reprise)
                o->evenements.push_back({Evenement::Genre::interruption_terminee, 0, {}, {}});
            // Versions a sync engine or a save cut short left beside the
            // list come back into it before anything is reminded.
            try {
                VecteurTaches memoire;
                const bool entiere = lue->lue_en_entier();
                const Reprise r =
                    reprendre_copies(chemin_, attente_verrou, {}, &memoire, marge_copie,
                                     entiere ? lue->taches() : std::span<const TTache>());
                if (r.de_copies + r.d_interruption > 0) {
                    vu = voir(chemin_);
                    // The merge's list, read back whole, is the file's.
                    if (r.liste_rendue && entiere) {
                        vu.liste = r.signature;
                        if (r.ajouts_seuls) {
                            lue->prolonger(r.retraits, memoire, r.empreinte);
                        } else if (!(r.empreinte == lue->base())) {
                            lue->adopter(std::move(memoire), &r.empreinte);
                        }
                    }
                }
                dire_reprise(r, o->evenements);
            } catch (...) {
                o->evenements.push_back(erreur(std::current_exception()));
            }
        } catch (...) {
            // What was read in full stays, and is never saved over the file.
            o->chargee = false;
            o->evenements.push_back(erreur(std::current_exception()));
        }
        return [this, lue, o, vu, fini] {
            table_.echanger(*lue);
            vu_ = vu;
            annonces_ = o->annonces;
            filtrer(o->evenements, false);
            fini(*o);
        };
    });
}

void SessionListe::enregistrer(std::function<void(FinEnregistrement&)> fini) {
    lancer([this, fini = std::move(fini)](const Etat&) -> std::function<void()> {
        auto s = std::make_shared<Sauvegarde>();
        std::exception_ptr e;
        try {
            sauvegarder(chemin_, table_, *s);
        } catch (...) {
            e = std::current_exception();
        }
        return [this, s, e, fini] {
            FinEnregistrement f;
            f.erreur = e;
            f.reussi = s->faite;
            const plateforme::Signature ecrite = s->ecrite;
            const Enregistrement fait = appliquer(table_, std::move(*s));
            f.fusion = fait.fusion;
            f.reunion = fait.reunion;
            if (fait.restauration) f.evenements.push_back(dire_restauration(*fait.restauration));
            if (f.reussi && !fait.historique)
                f.evenements.push_back({Evenement::Genre::historique_non_ecrit, 0, {}, {}});
            filtrer(f.evenements, false);
            // The file written is known; the folder is looked at again.
            if (f.reussi) vu_ = {ecrite, {}};
            fini(f);
        };
    });
}

void SessionListe::regarder(bool forcer, std::function<void(FinRegard&)> fini) {
    lancer([this, forcer, fini = std::move(fini)](const Etat& etat) -> std::function<void()> {
        auto r = std::make_shared<FinRegard>();
        // Taken before the look: a change made meanwhile is seen next time.
        const Vu maintenant = voir(chemin_);
        // A copy beside the list changes the folder, where its changes are
        // announced; elsewhere its names are looked at each time.
        const bool dossier = forcer || !etat.annonces || !(maintenant.dossier == etat.vu.dossier);
        const bool liste = forcer || !(maintenant.liste == etat.vu.liste);
        if (!dossier && !liste) return [r, fini] { fini(*r); };
        bool passe = !dossier;
        bool repris = false;
        // The merge read the list under the lock: what the table follows,
        // not read again.
        std::optional<Reprise> rendue;
        auto ajouts = std::make_shared<VecteurTaches>();
        auto retraits = std::make_shared<std::vector<std::size_t>>();
        const bool suit = etat.suivre && table_.lue_en_entier();
        bool en_attente = false;
        if (dossier) {
            try {
                // The merge reads the list into the follows' room, or, where
                // the file holds the table's list, adds to it without a copy.
                VecteurTaches memoire = reserve_.prendre_taches();
                Reprise copies = reprendre_copies(
                    chemin_, std::chrono::milliseconds(200), table_.taches(), &memoire, marge_copie,
                    suit ? table_.taches() : std::span<const TTache>(), Histoire::tenue,
                    etat.attendre);
                en_attente = !copies.en_attente.empty();
                // Looked at again until the history's copy comes or the
                // wait is over.
                if (en_attente) r->a_revoir = true;
                if (copies.liste_rendue && copies.ajouts_seuls) {
                    *ajouts = std::move(memoire);
                    *retraits = copies.retraits;
                    rendue = std::move(copies);
                } else if (copies.liste_rendue) {
                    reserve_.adopter(std::move(memoire), &copies.empreinte);
                    rendue = std::move(copies);
                } else {
                    reserve_.reprendre_memoire(std::move(memoire));
                }
                const Reprise& dite = rendue ? *rendue : copies;
                dire_reprise(dite, r->evenements);
                repris = dite.de_copies + dite.d_interruption > 0;
                passe = true;
            } catch (const ListeOccupee&) {
                r->a_revoir = true;
            } catch (...) {
                r->a_revoir = true;
                r->evenements.push_back(erreur(std::current_exception()));
            }
        }
        auto lue = std::make_shared<Empreinte>(empreinte({}));
        Suivi suivi = Suivi::inchange;
        bool liste_vue = true;
        Vu apres = maintenant;
        if (suit && rendue) {
            *lue = rendue->empreinte;
            suivi = *lue == table_.base() ? Suivi::inchange : Suivi::change;
            // The list as the merge left it is known: its own write is
            // not news.
            apres.liste = rendue->signature;
        } else if (suit && (liste || repris)) {
            suivi = relire_liste(chemin_, table_.base(), reserve_, *lue);
            if (suivi == Suivi::a_revoir) {
                r->a_revoir = true;
                liste_vue = false;
            }
        }
        // A list put back over the table's: said, and the next save makes
        // it the newest.
        std::optional<Restauration> restauree;
        auto remise = std::make_shared<std::optional<Sauvegarde>>();
        if (suivi == Suivi::change) {
            bool perimee = false;
            restauree = constater_restauration(chemin_, table_.base(), *lue, &perimee);
            if (perimee) {
                // A stale list: the table's goes back over it.
                suivi = Suivi::inchange;
                remise->emplace();
                try {
                    sauvegarder(chemin_, table_, **remise);
                } catch (...) {
                    r->a_revoir = true;
                    r->evenements.push_back(erreur(std::current_exception()));
                }
            }
        }
        if (restauree) r->evenements.push_back(dire_restauration(*restauree));
        const bool fusion = rendue.has_value();
        const bool ajouts_seuls = rendue && rendue->ajouts_seuls;
        const Empreinte sur = table_.base();
        return [this, r, passe, liste_vue, suivi, lue, apres, fini, fusion, ajouts_seuls, ajouts,
                retraits, dossier, en_attente, restauree, sur, remise] {
            if (passe) erreur_dite_.reset();
            if (dossier && passe) noter_attente(en_attente);
            if (suivi == Suivi::change) {
                VecteurTaches v = reserve_.prendre_taches();
                if (ajouts_seuls) {
                    table_.prolonger(*retraits, *ajouts, *lue);
                } else {
                    table_.adopter(std::move(v), lue.get());
                }
                reserve_.reprendre_memoire(std::move(v));
                if (restauree) table_.marquer_restauration(sur);
                r->change = true;
            } else {
                reserve_.reprendre_memoire(reserve_.prendre_taches());
            }
            // What a merge used goes back to the system once the table holds
            // the result: the room is kept only for follows.
            if (fusion) reserve_.liberer();
            // Each half of the look that went through is known: one cut
            // short by the copies or the lock reads no unchanged list again.
            // A copy left waiting is looked at again though nothing else
            // in the folder changes.
            if (passe && !en_attente) vu_.dossier = apres.dossier;
            if (liste_vue) vu_.liste = apres.liste;
            // The table's list written back over a stale one is known.
            if (*remise) {
                const plateforme::Signature ecrite = (*remise)->ecrite;
                const bool faite = (*remise)->faite;
                appliquer(table_, std::move(**remise));
                if (faite) vu_.liste = ecrite;
            }
            filtrer(r->evenements, true);
            fini(*r);
        };
    });
}

void SessionListe::noter_attente(bool en_attente) {
    if (!en_attente) {
        attente_depuis_.reset();
    } else if (!attente_depuis_) {
        attente_depuis_ = horloge_();
    }
}

void SessionListe::ecrire_autorun(fs::path repertoire, std::function<void(FinAutorun&)> fini) {
    lancer([repertoire = std::move(repertoire),
            fini = std::move(fini)](const Etat&) -> std::function<void()> {
        auto f = std::make_shared<FinAutorun>();
        try {
            qv::ecrire_autorun(repertoire);
        } catch (const ErreurES& e) {
            f->refus = e.what();
        } catch (...) {
            f->erreur = std::current_exception();
        }
        return [f, fini] { fini(*f); };
    });
}

}  // namespace qv
