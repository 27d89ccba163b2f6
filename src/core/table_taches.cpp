#include "table_taches.h"

#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "fichiers.h"

namespace qv {

namespace {
void verifier_indice(int i, std::size_t n) {
    if (i < 0 || static_cast<std::size_t>(i) >= n)
        throw std::out_of_range("Indice de liste hors limites");
}
}  // namespace

void TableTaches::ajouter(std::string_view libelle, double expiration, bool verifier,
                          double creation) {
    taches_.resize(nb_);
    TTache t;
    std::memset(&t, 0, sizeof t);
    t.stocker_libelle(libelle);
    t.date_creation = creation;
    t.date_expiration = expiration;
    t.verifier_date = verifier ? 1 : 0;
    const int i = static_cast<int>(nb_);
    // Grown one at a time: push_back would double it whenever it is full.
    ajoutees_.resize(nb_ + 1);
    ajoutees_[nb_] = true;
    modifiee_ = true;
    if (observateur_) observateur_->avant_insertion(i, i);
    taches_.push_back(t);
    ++nb_;
    if (observateur_) observateur_->apres_insertion();
}

void TableTaches::remplacer(int i, std::string_view libelle, double expiration, bool verifier) {
    verifier_indice(i, nb_);
    TTache& t = taches_[static_cast<std::size_t>(i)];
    if (!ajoutee(static_cast<std::size_t>(i))) {
        retires_.push_back(t);
        marquer_ajoutee(static_cast<std::size_t>(i));
    }
    t.stocker_libelle(libelle);
    t.date_expiration = expiration;
    t.verifier_date = verifier ? 1 : 0;
    modifiee_ = true;
    if (observateur_) observateur_->ligne_modifiee(i);
}

void TableTaches::supprimer(int i) {
    verifier_indice(i, nb_);
    const auto u = static_cast<std::size_t>(i);
    if (!ajoutee(u)) retires_.push_back(taches_[u]);
    if (u < ajoutees_.size()) ajoutees_.erase(ajoutees_.begin() + i);
    modifiee_ = true;
    if (observateur_) observateur_->avant_suppression(i);
    taches_.resize(nb_);
    taches_.erase(taches_.begin() + i);
    --nb_;
    if (observateur_) observateur_->apres_suppression();
}

void TableTaches::liberer() {
    if (observateur_) observateur_->avant_remise_a_zero();
    decltype(taches_)().swap(taches_);
    nb_ = 0;
    modifiee_ = false;
    lue_en_entier_ = true;
    base_ = empreinte({});
    base_connue_ = false;
    decltype(retires_)().swap(retires_);
    decltype(ajoutees_)().swap(ajoutees_);
    if (observateur_) observateur_->apres_remise_a_zero();
}

void TableTaches::grandir(std::size_t n) {
    if (n <= taches_.capacity()) return;
    decltype(taches_) neuf;
    neuf.reserve(n);
    plateforme::preparer_memoire(neuf.data(), nb_ * sizeof(TTache));
    neuf.insert(neuf.end(), taches_.begin(), taches_.begin() + static_cast<std::ptrdiff_t>(nb_));
    taches_.swap(neuf);
}

std::span<TTache> TableTaches::preparer_fin(std::size_t n) {
    taches_.resize(nb_ + n);
    return {taches_.data() + nb_, n};
}

// May be called several times for one preparation: with 100 records and 50 slots prepared,
// validating 30 gives 130 and leaves 20 pending. The new rows get no flag, so they count as base
// records, not additions.
void TableTaches::valider_fin(std::size_t n) {
    if (n == 0) return;
    if (nb_ + n > taches_.size()) throw std::logic_error("valider_fin");
    if (observateur_) {
        observateur_->avant_insertion(static_cast<int>(nb_), static_cast<int>(nb_ + n - 1));
    }
    nb_ += n;
    if (observateur_) observateur_->apres_insertion();
}

void TableTaches::marquer_ajoutee(std::size_t i) {
    if (ajoutees_.size() < nb_) ajoutees_.resize(nb_);
    ajoutees_[i] = true;
}

void TableTaches::fixer_base() { fixer_base(empreinte(taches())); }

void TableTaches::fixer_base(const Empreinte& empreinte) {
    base_ = empreinte;
    base_connue_ = true;
    modifiee_ = false;
    abimee_ = false;
    empreinte_abimee_.reset();
    restauree_sur_.reset();
    decltype(retires_)().swap(retires_);
    decltype(ajoutees_)().swap(ajoutees_);
}

// Matches by whole record and by count. If retires_ holds A twice and one flagged row equals A,
// that row cancels one: ajoutes stays empty and retires gets A once. The keys are views into
// retires_ and taches_, so neither may change during the call.
void TableTaches::changements(std::vector<TTache>& retires, std::vector<TTache>& ajoutes) const {
    retires.clear();
    ajoutes.clear();
    // What was taken out and put back as it was cancels out.
    std::unordered_map<std::string_view, std::size_t> sortis;
    for (const TTache& t : retires_) ++sortis[{reinterpret_cast<const char*>(&t), sizeof t}];
    std::unordered_map<std::string_view, std::size_t> revenus;
    for (std::size_t i = 0; i < ajoutees_.size() && i < nb_; ++i) {
        if (!ajoutees_[i]) continue;
        const TTache& t = taches_[i];
        const std::string_view cle{reinterpret_cast<const char*>(&t), sizeof t};
        const auto s = sortis.find(cle);
        if (s != sortis.end() && s->second > 0) {
            --s->second;
            ++revenus[cle];
        } else {
            ajoutes.push_back(t);
        }
    }
    for (const TTache& t : retires_) {
        const std::string_view cle{reinterpret_cast<const char*>(&t), sizeof t};
        const auto r = revenus.find(cle);
        if (r != revenus.end() && r->second > 0) {
            --r->second;
        } else {
            retires.push_back(t);
        }
    }
}

void TableTaches::prolonger(std::span<const std::size_t> retraits, std::span<const TTache> taches,
                            const Empreinte& empreinte) {
    if (!retraits.empty()) {
        // Taken out in one pass, the list over the table told at once.
        if (observateur_) observateur_->avant_remise_a_zero();
        std::size_t ecrits = 0;
        std::size_t k = 0;
        for (std::size_t i = 0; i < nb_; ++i) {
            if (k < retraits.size() && retraits[k] == i) {
                ++k;
                continue;
            }
            if (ecrits != i) taches_[ecrits] = taches_[i];
            ++ecrits;
        }
        nb_ = ecrits;
        taches_.resize(nb_);
        if (observateur_) observateur_->apres_remise_a_zero();
    }
    taches_.resize(nb_);
    // Past the room the load left, some more, as the load does.
    const std::size_t n = nb_ + taches.size();
    if (n > taches_.capacity()) grandir(n + n / 32 + 64);
    const std::span<TTache> zone = preparer_fin(taches.size());
    if (!taches.empty()) std::memcpy(zone.data(), taches.data(), taches.size_bytes());
    valider_fin(taches.size());
    lue_en_entier_ = true;
    fixer_base(empreinte);
}

// Leaves lue_en_entier_ and base_ as they were, unlike liberer, which resets both.
VecteurTaches TableTaches::prendre_taches() {
    if (observateur_) observateur_->avant_remise_a_zero();
    VecteurTaches v;
    v.swap(taches_);
    v.resize(nb_);
    nb_ = 0;
    base_connue_ = false;
    decltype(retires_)().swap(retires_);
    decltype(ajoutees_)().swap(ajoutees_);
    if (observateur_) observateur_->apres_remise_a_zero();
    return v;
}

void TableTaches::adopter(VecteurTaches&& taches, const Empreinte* e) {
    const Empreinte base = e ? *e : empreinte(taches);
    if (observateur_) observateur_->avant_remise_a_zero();
    taches_.swap(taches);
    nb_ = taches_.size();
    lue_en_entier_ = true;
    fixer_base(base);
    if (observateur_) observateur_->apres_remise_a_zero();
}

void TableTaches::echanger(TableTaches& autre) {
    if (observateur_) observateur_->avant_remise_a_zero();
    if (autre.observateur_) autre.observateur_->avant_remise_a_zero();
    taches_.swap(autre.taches_);
    std::swap(nb_, autre.nb_);
    std::swap(modifiee_, autre.modifiee_);
    std::swap(lue_en_entier_, autre.lue_en_entier_);
    std::swap(base_, autre.base_);
    std::swap(base_connue_, autre.base_connue_);
    std::swap(abimee_, autre.abimee_);
    std::swap(empreinte_abimee_, autre.empreinte_abimee_);
    std::swap(restauree_sur_, autre.restauree_sur_);
    retires_.swap(autre.retires_);
    ajoutees_.swap(autre.ajoutees_);
    if (autre.observateur_) autre.observateur_->apres_remise_a_zero();
    if (observateur_) observateur_->apres_remise_a_zero();
}

void TableTaches::reprendre_memoire(VecteurTaches&& memoire) {
    liberer();
    taches_ = std::move(memoire);
    taches_.clear();
}

}  // namespace qv
