#include "fusion.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "fichiers.h"

namespace qv {

namespace {

constexpr std::uint64_t p1 = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t p2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t p3 = 0x165667B19E3779F9ull;

// Each step can be undone (the multipliers are odd), so two different inputs never give the same
// output.
std::uint64_t melanger(std::uint64_t x) noexcept {
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A view of the record's own memory, not a copy: it is valid only while the record stays where it
// is.
std::string_view octets(const TTache& t) noexcept {
    return {reinterpret_cast<const char*>(&t), sizeof t};
}

std::uint64_t debut(const void* t) noexcept {
    std::uint64_t d;
    std::memcpy(&d, t, sizeof d);
    return d;
}

// Room for n records and some past them, mapped at once.
void reserver(VecteurTaches& v, std::size_t n) {
    // For 3200 records this reserves 3200 + 100 + 64 = 3364.
    v.reserve(n + n / 32 + 64);
    plateforme::preparer_memoire(v.data(), v.capacity() * sizeof(TTache));
}

// Records counted by their bytes.
using Compte = std::unordered_map<std::string_view, std::size_t>;

// Takes one occurrence of `t` out of `c`; false when none is left.
bool prendre(Compte& c, const TTache& t) {
    const auto i = c.find(octets(t));
    if (i == c.end() || i->second == 0) return false;
    --i->second;
    return true;
}

}  // namespace

namespace {
// For a given word, different values of v stay different, as p1 is odd; the rotation makes the
// order of the words count.
inline std::uint64_t tour(std::uint64_t v, std::uint64_t w) noexcept {
    return (std::rotl(v, 23) ^ w) * p1;
}
}  // namespace

Empreinte empreinte(std::span<const TTache> taches) noexcept {
    const NomVersion v = nommer(taches);
    return {v.haut, v.bas, taches.size()};
}

namespace {

// Per record changed here: how many this side removed and added since the
// base, and how many more the medium holds than the base (the other
// side's change).
struct Comptes {
    std::ptrdiff_t retires = 0, ajoutes = 0, autre = 0;
};
using Changes = std::unordered_map<std::string_view, Comptes>;

// Most records are none of the few changed: their first eight bytes tell,
// before any hashing of the whole record.
class Candidats {
  public:
    explicit Candidats(const Changes& changes) {
        for (const auto& [cle, c] : changes) debuts_.push_back(debut(cle.data()));
        std::sort(debuts_.begin(), debuts_.end());
    }
    bool operator()(const TTache& t) const {
        return std::binary_search(debuts_.begin(), debuts_.end(), debut(&t));
    }

  private:
    std::vector<std::uint64_t> debuts_;
};

Changes compter_changes(std::span<const TTache> retires, std::span<const TTache> ajoutes) {
    Changes changes;
    changes.reserve(retires.size() + ajoutes.size());
    for (const TTache& t : retires) ++changes[octets(t)].retires;
    for (const TTache& t : ajoutes) ++changes[octets(t)].ajoutes;
    return changes;
}

// This side's change made on the medium's list, held as `base` (left as
// it is: its records taken out are added to `retraits`, its places, kept
// sorted) then `disque`, less what the other side made alike.
bool appliquer(std::span<const TTache> base, std::vector<std::size_t>& retraits,
               VecteurTaches& disque, std::span<const TTache> ajoutes, const Changes& changes,
               const Candidats& candidat, Applique* fait) {
    Compte a_retirer;
    Compte a_ajouter;
    for (const auto& [cle, c] : changes) {
        if (c.retires > 0) {
            const std::ptrdiff_t n = c.autre < 0 ? c.retires + c.autre : c.retires;
            if (n > 0) a_retirer[cle] = static_cast<std::size_t>(n);
        }
        if (c.ajoutes > 0) {
            const std::ptrdiff_t n = c.autre > 0 ? c.ajoutes - c.autre : c.ajoutes;
            if (n > 0) a_ajouter[cle] = static_cast<std::size_t>(n);
        }
    }
    bool change = false;
    if (!a_retirer.empty() && !base.empty()) {
        std::vector<std::size_t> nouveaux;
        auto deja = retraits.begin();
        for (std::size_t i = 0; i < base.size(); ++i) {
            while (deja != retraits.end() && *deja < i) ++deja;
            if (deja != retraits.end() && *deja == i) continue;
            if (!candidat(base[i]) || !prendre(a_retirer, base[i])) continue;
            if (fait != nullptr) fait->retires.push_back(base[i]);
            nouveaux.push_back(i);
        }
        if (!nouveaux.empty()) {
            std::vector<std::size_t> tous(retraits.size() + nouveaux.size());
            std::merge(retraits.begin(), retraits.end(), nouveaux.begin(), nouveaux.end(),
                       tous.begin());
            retraits = std::move(tous);
            change = true;
        }
    }
    // Those taken out close up in runs, in place.
    if (!a_retirer.empty()) {
        bool ici = false;
        std::size_t ecrits = 0;
        std::size_t course = 0;  // first record of the run not yet moved
        for (std::size_t i = 0; i < disque.size(); ++i) {
            if (!candidat(disque[i]) || !prendre(a_retirer, disque[i])) continue;
            if (fait != nullptr) fait->retires.push_back(disque[i]);
            if (ici) std::memmove(&disque[ecrits], &disque[course], (i - course) * sizeof(TTache));
            ecrits += i - course;
            course = i + 1;
            ici = true;
        }
        if (ici) {
            const std::size_t reste = disque.size() - course;
            std::memmove(&disque[ecrits], &disque[course], reste * sizeof(TTache));
            disque.resize(ecrits + reste);
            change = true;
        }
    }
    for (const TTache& t : ajoutes) {
        if (!prendre(a_ajouter, t)) continue;
        disque.push_back(t);
        if (fait != nullptr) fait->ajoutes.push_back(t);
        change = true;
    }
    return change;
}

}  // namespace

bool fusionner_dans(VecteurTaches& disque, std::span<const TTache> liste,
                    std::span<const TTache> retires, std::span<const TTache> ajoutes,
                    Applique* fait) {
    Changes changes = compter_changes(retires, ajoutes);
    if (changes.empty()) return false;
    const Candidats candidat(changes);
    // Per record changed: how many this copy and the medium hold, hence the
    // base and the other copy's change.
    std::unordered_map<std::string_view, std::pair<std::ptrdiff_t, std::ptrdiff_t>> tenus;
    for (const TTache& t : liste) {
        if (!candidat(t)) continue;
        if (changes.contains(octets(t))) ++tenus[octets(t)].first;
    }
    for (const TTache& t : disque) {
        if (!candidat(t)) continue;
        if (changes.contains(octets(t))) ++tenus[octets(t)].second;
    }
    for (auto& [cle, c] : changes) {
        const auto [ici, sur_disque] = tenus[cle];
        c.autre = sur_disque - (ici - c.ajoutes + c.retires);
    }
    std::vector<std::size_t> aucun;
    return appliquer({}, aucun, disque, ajoutes, changes, candidat, fait);
}

bool fusionner_ecarts(std::span<const TTache> base, std::vector<std::size_t>& retraits,
                      VecteurTaches& disque, std::span<const TTache> retires,
                      std::span<const TTache> ajoutes,
                      const std::function<std::ptrdiff_t(std::string_view)>& autre,
                      Applique* fait) {
    Changes changes = compter_changes(retires, ajoutes);
    if (changes.empty()) return false;
    for (auto& [cle, c] : changes) c.autre = autre(cle);
    return appliquer(base, retraits, disque, ajoutes, changes, Candidats(changes), fait);
}

VecteurTaches fusionner(std::span<const TTache> disque, std::span<const TTache> liste,
                        std::span<const TTache> retires, std::span<const TTache> ajoutes) {
    VecteurTaches r;
    // There is room for every addition, so the appending does not reallocate.
    reserver(r, disque.size() + ajoutes.size());
    r.insert(r.end(), disque.begin(), disque.end());
    fusionner_dans(r, liste, retires, ajoutes);
    return r;
}

namespace {

// Positions + 1 fit a slot's low 32 bits; a table for that many distinct
// records fits 2^32 slots, its home index in the slot's top 32 bits.
constexpr std::size_t taches_max = 0x7FFFFFFFu;
constexpr std::uint32_t bit_multiple = 0x80000000u;
constexpr std::uint32_t repetition = 0xFFFFFFFFu;
constexpr std::uint32_t generation_max = bit_multiple - 1;
constexpr std::uint64_t haut = 0xFFFFFFFF00000000ull;

std::size_t position_de(std::uint64_t c) noexcept {
    return static_cast<std::size_t>(c & 0xFFFFFFFFu) - 1;
}
std::uint64_t case_de(std::size_t position, std::uint64_t h) noexcept {
    return (h & haut) | (position + 1);
}

// Three chains over the ten words, side by side, then one mixing: most
// of a record's cost is the memory it is fetched from, not this.
std::uint64_t hacher(const TTache& t) noexcept {
    std::uint64_t w[sizeof(TTache) / 8];
    std::memcpy(w, &t, sizeof t);
    std::uint64_t a = p1, b = p2, c = p3;
    a = tour(tour(tour(tour(a, w[0]), w[3]), w[6]), w[9]);
    b = tour(tour(tour(b, w[1]), w[4]), w[7]);
    c = tour(tour(tour(c, w[2]), w[5]), w[8]);
    return melanger(a ^ std::rotl(b, 21) ^ std::rotl(c, 42));
}

bool memes(const TTache& x, const TTache& y) noexcept {
    std::uint64_t a[sizeof(TTache) / 8], b[sizeof(TTache) / 8];
    std::memcpy(a, &x, sizeof x);
    std::memcpy(b, &y, sizeof y);
    std::uint64_t d = 0;
    for (std::size_t i = 0; i < sizeof(TTache) / 8; ++i) d |= a[i] ^ b[i];
    return d == 0;
}

void precharger(const void* p) noexcept {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// Zeroed slots, mapped at once when there are many.
std::unique_ptr<std::uint64_t[]> cases_vides(std::size_t n) {
    std::unique_ptr<std::uint64_t[]> c(new std::uint64_t[n]);
    if (n * sizeof(std::uint64_t) >= (std::size_t{256} << 10)) {
        plateforme::preparer_memoire(c.get(), n * sizeof(std::uint64_t));
    }
    std::memset(c.get(), 0, n * sizeof(std::uint64_t));
    return c;
}

}  // namespace

FusionCopies::FusionCopies(VecteurTaches& liste) : liste_(liste) { indexer(); }

FusionCopies::FusionCopies(std::span<const TTache> base, VecteurTaches& ajouts)
    : base_(base), liste_(ajouts) {
    indexer();
}

void FusionCopies::indexer() {
    const std::size_t n = taille();
    if (n > taches_max) throw std::length_error("FusionCopies");
    nb_cases_ = std::bit_ceil(std::max<std::size_t>(16, n + n / 2));
    cases_ = cases_vides(nb_cases_);
    decalage_ = 64 - static_cast<unsigned>(std::countr_zero(nb_cases_));
    etats_.reserve(std::max(n, base_.size() + liste_.capacity()));
    etats_.resize(n);
    std::size_t p = 0;
    const auto indexer_un = [&](const TTache& t, std::uint64_t h) {
        const std::size_t place = chercher(t, h);
        const std::uint64_t c = cases_[place];
        if (c == 0) {
            etats_[p] = 0;
            cases_[place] = case_de(p, h);  // never 70 % full: no growth here
            ++distincts_;
        } else {
            const std::size_t premiere = position_de(c);
            if (etats_[premiere] & bit_multiple) {
                ++multiples_[etats_[premiere] & ~bit_multiple].nombre;
            } else {
                nouveau_multiple(premiere, {2, 0, 0});
            }
            etats_[p] = repetition;
        }
        ++p;
    };
    parcourir<false>(base_, indexer_un);
    parcourir<false>(liste_, indexer_un);
    noter_memoire(0, 0);
    commencer_copie();
}

void FusionCopies::commencer_copie() noexcept {
    if (generation_ == generation_max) {
        // Once in two thousand million copies: every stamp back to "none".
        for (std::uint32_t& e : etats_) {
            if (!(e & bit_multiple)) e = 0;
        }
        for (Multiple& m : multiples_) m.generation = 0;
        generation_ = 0;
    }
    ++generation_;
    debut_copie_ = taille();
    multiples_avant_copie_ = multiples_.size();
    curseur_ = 0;
}

void FusionCopies::ajouter(std::span<const TTache> bloc) {
    // By runs: each run goes the way the one before it showed to pay.
    constexpr std::size_t course = 256;
    for (std::size_t debut = 0; debut < bloc.size(); debut += course) {
        const std::span<const TTache> r =
            bloc.subspan(debut, std::min(course, bloc.size() - debut));
        std::size_t ailleurs = 0;
        if (hors_ordre_) {
            // Hashed anyway: the cursor is only watched, to tell when the
            // copy is back in the list's order.
            parcourir<true>(r, [&](const TTache& t, std::uint64_t h) {
                const std::size_t curseur = curseur_;
                ajouter_un(t, h);
                ailleurs += curseur_ != curseur + 1;
            });
        } else {
            // In the list's order: a hash only for what is not at the cursor.
            for (const TTache& t : r) {
                if (a_la_suite(t)) continue;
                ++ailleurs;
                ajouter_un(t, hacher(t));
            }
        }
        hors_ordre_ = ailleurs * 16 > r.size();
    }
}

bool FusionCopies::a_la_suite(const TTache& t) noexcept {
    if (curseur_ >= taille()) return false;
    std::uint32_t& etat = etats_[curseur_];
    if ((etat & bit_multiple) || etat == generation_ || !memes(a(curseur_), t)) return false;
    etat = generation_;
    ++curseur_;
    return true;
}

// Whatever memory a record needs is got before anything changes: when it
// runs out, the records before it stay merged and annuler_copie still
// undoes the copy.
void FusionCopies::ajouter_un(const TTache& t, std::uint64_t h) {
    std::size_t place = chercher(t, h);
    const std::uint64_t c = cases_[place];
    if (c == 0) {
        if ((distincts_ + 1) * 10 > nb_cases_ * 7) {
            agrandir_table();
            place = chercher(t, h);
        }
        faire_place();
        // Matched at once by its own new place.
        pousser(t, generation_);
        cases_[place] = case_de(taille() - 1, h);
        ++distincts_;
        return;
    }
    const std::size_t premiere = position_de(c);
    curseur_ = premiere + 1;
    const std::uint32_t etat = etats_[premiere];
    if (!(etat & bit_multiple)) {
        if (etat != generation_) {
            etats_[premiere] = generation_;
            return;
        }
        faire_place();
        nouveau_multiple(premiere, {2, generation_, 2});
        pousser(t, repetition);
        return;
    }
    Multiple& m = multiples_[etat & ~bit_multiple];
    if (m.generation != generation_) {
        m.generation = generation_;
        m.pris = 0;
    }
    if (m.pris < m.nombre) {
        ++m.pris;
        return;
    }
    faire_place();
    ++m.nombre;
    ++m.pris;
    pousser(t, repetition);
}

void FusionCopies::annuler_copie() {
    // Latest first: each record goes back through the states it came by.
    for (std::size_t i = taille(); i-- > debut_copie_;) {
        const TTache& t = a(i);
        const std::size_t place = chercher(t, hacher(t));
        const std::size_t premiere = position_de(cases_[place]);
        const std::uint32_t etat = etats_[premiere];
        if (!(etat & bit_multiple)) {
            retirer(place);  // first seen in this copy, at i
            continue;
        }
        const std::size_t k = etat & ~bit_multiple;
        if (--multiples_[k].nombre == 0) {
            retirer(place);
        } else if (k >= multiples_avant_copie_ && multiples_[k].nombre == 1 &&
                   premiere < debut_copie_) {
            etats_[premiere] = 0;  // single again, as before this copy
        }
    }
    liste_.resize(debut_copie_ - base_.size());
    etats_.resize(debut_copie_);
    multiples_.resize(multiples_avant_copie_);
    commencer_copie();
}

// By lots: the lot's records hashed and their home slots asked for, then
// the record each slot names and its state, then the lot's work, each
// step's fetches on their way side by side rather than one after the
// other: a shuffled copy's records are in no useful order.
template <bool precharger_liste, class Traiter>
void FusionCopies::parcourir(std::span<const TTache> bloc, Traiter traiter) {
    constexpr std::size_t lot = 128;
    std::uint64_t h[lot];
    for (std::size_t debut = 0; debut < bloc.size(); debut += lot) {
        const std::size_t n = std::min(lot, bloc.size() - debut);
        const std::size_t masque = nb_cases_ - 1;  // the last lot may have grown the table
        for (std::size_t j = 0; j < n; ++j) {
            h[j] = hacher(bloc[debut + j]);
            precharger(&cases_[h[j] >> decalage_]);
        }
        if (precharger_liste) {
            for (std::size_t j = 0; j < n; ++j) {
                for (std::size_t i = h[j] >> decalage_; cases_[i] != 0; i = (i + 1) & masque) {
                    const std::uint64_t c = cases_[i];
                    if ((c & haut) != (h[j] & haut)) continue;
                    const TTache* t = &a(position_de(c));
                    precharger(t);
                    precharger(reinterpret_cast<const char*>(t) + sizeof(TTache) - 1);
                    precharger(etats_.data() + position_de(c));
                    break;
                }
            }
        }
        for (std::size_t j = 0; j < n; ++j) traiter(bloc[debut + j], h[j]);
    }
}

std::size_t FusionCopies::chercher(const TTache& t, std::uint64_t h) const noexcept {
    const std::size_t masque = nb_cases_ - 1;
    const std::uint64_t marque = h & haut;
    for (std::size_t i = static_cast<std::size_t>(h >> decalage_);; i = (i + 1) & masque) {
        const std::uint64_t c = cases_[i];
        if (c == 0 || ((c & haut) == marque && memes(a(position_de(c)), t))) return i;
    }
}

// Backward shift: the slots after it that may move nearer home close the
// gap, so that no search ever stops short.
void FusionCopies::retirer(std::size_t place) noexcept {
    const std::size_t masque = nb_cases_ - 1;
    std::size_t trou = place;
    for (std::size_t j = (trou + 1) & masque; cases_[j] != 0; j = (j + 1) & masque) {
        const std::size_t chez_soi = static_cast<std::size_t>(cases_[j] >> decalage_);
        if (((j - chez_soi) & masque) >= ((j - trou) & masque)) {
            cases_[trou] = cases_[j];
            trou = j;
        }
    }
    cases_[trou] = 0;
    --distincts_;
}

void FusionCopies::faire_place() {
    if (liste_.size() == liste_.capacity()) {
        if (taille() >= taches_max) throw std::length_error("FusionCopies");
        // By a sixteenth: doubling would hold three times the list at once.
        const std::size_t n = liste_.size();
        VecteurTaches neuf;
        neuf.reserve(std::min(taches_max, n + n / 16 + 64));
        plateforme::preparer_memoire(neuf.data(), n * sizeof(TTache));
        noter_memoire(0, neuf.capacity() * sizeof(TTache));
        neuf.insert(neuf.end(), liste_.begin(), liste_.end());
        liste_.swap(neuf);
    }
    if (etats_.size() == etats_.capacity()) {
        const std::size_t avant = etats_.capacity() * sizeof(std::uint32_t);
        etats_.reserve(base_.size() + liste_.capacity());
        noter_memoire(avant, 0);
    }
}

void FusionCopies::pousser(const TTache& t, std::uint32_t etat) noexcept {
    liste_.push_back(t);
    etats_.push_back(etat);
}

void FusionCopies::nouveau_multiple(std::size_t position, const Multiple& m) {
    if (multiples_.size() == multiples_.capacity()) {
        const std::size_t avant = multiples_.capacity() * sizeof(Multiple);
        multiples_.reserve(std::max<std::size_t>(64, 2 * multiples_.size()));
        noter_memoire(avant, 0);
    }
    etats_[position] = bit_multiple | static_cast<std::uint32_t>(multiples_.size());
    multiples_.push_back(m);
}

// Twice the slots; a slot's hash bits give its new home, no record fetched.
void FusionCopies::agrandir_table() {
    const std::size_t n = 2 * nb_cases_;
    std::unique_ptr<std::uint64_t[]> neuves = cases_vides(n);
    noter_memoire(n * sizeof(std::uint64_t), 0);
    const unsigned decalage = decalage_ - 1;
    const std::size_t masque = n - 1;
    for (std::size_t i = 0; i < nb_cases_; ++i) {
        const std::uint64_t c = cases_[i];
        if (c == 0) continue;
        std::size_t j = static_cast<std::size_t>(c >> decalage);
        while (neuves[j] != 0) j = (j + 1) & masque;
        neuves[j] = c;
    }
    cases_ = std::move(neuves);
    nb_cases_ = n;
    decalage_ = decalage;
}

void FusionCopies::noter_memoire(std::size_t en_transit_table,
                                 std::size_t en_transit_liste) noexcept {
    const std::size_t table = nb_cases_ * sizeof(std::uint64_t) +
                              etats_.capacity() * sizeof(std::uint32_t) +
                              multiples_.capacity() * sizeof(Multiple) + en_transit_table;
    pointe_table_ = std::max(pointe_table_, table);
    pointe_ = std::max(
        pointe_, table + (base_.size() + liste_.capacity()) * sizeof(TTache) + en_transit_liste);
}

VecteurTaches fusionner_copie(std::span<const TTache> liste, std::span<const TTache> copie) {
    VecteurTaches r;
    reserver(r, liste.size());
    r.insert(r.end(), liste.begin(), liste.end());
    FusionCopies fusion(r);
    fusion.ajouter(copie);
    return r;
}

std::size_t nouveaux_de_copie(std::span<const TTache> liste, std::span<const TTache> copie) {
    VecteurTaches l(liste.begin(), liste.end());
    FusionCopies fusion(l);
    fusion.ajouter(copie);
    return fusion.ajoutes_copie();
}

}  // namespace qv
