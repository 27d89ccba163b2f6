// The history of the lists the program wrote: each list a version named by
// a vetted hash of its records, with its parents and the records changed
// from each, so that two lists that changed apart are merged against the
// last list both held rather than as a union. Pure functions over records
// and bytes: reading and writing the file is the caller's.
//
// Not yet used by the program: the save, the load and the looks at the
// folder do not write or read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "nom_version.h"
#include "tache.h"

namespace qv {

// A list's records whatever their order: the sum, modulo 2^128, of each
// record's XXH3-128, and their number. A list rebuilt from changes has its
// records in another order than the one saved; this tells whether it holds
// the same ones.
struct Contenu {
    std::uint64_t haut = 0;
    std::uint64_t bas = 0;
    std::uint64_t nombre = 0;
    friend bool operator==(const Contenu&, const Contenu&) = default;
    friend auto operator<=>(const Contenu&, const Contenu&) = default;
};

Contenu contenu(std::span<const TTache> taches) noexcept;

// A version's change from one parent, as multisets of whole records:
// `retires`, one occurrence each, in the order of their bytes; `ajoutes`,
// in the child's order (of a record added k times, its last k places).
// Both the smallest such change: no record is in both.
struct Changement {
    NomVersion parent;
    VecteurTaches retires;
    VecteurTaches ajoutes;
};

// From the two lists.
Changement changement_entre(NomVersion parent, std::span<const TTache> parent_taches,
                            std::span<const TTache> enfant);
// From what a table tracked since its base (a record both removed and
// added counts for neither); `enfant` is the list now. The same change as
// changement_entre over the base and the list.
Changement changement_suivi(NomVersion parent, std::span<const TTache> retires,
                            std::span<const TTache> ajoutes, std::span<const TTache> enfant);

// A list held in pieces, one after the other (a list the caller holds
// and what a merge did past it), never copied whole.
using Troncons = std::span<const std::span<const TTache>>;

// Per record (its 80 bytes, seen where the history or a list holds them),
// how many more one list holds than another.
using Ecart = std::unordered_map<std::string_view, std::ptrdiff_t>;

// One list the program wrote. Its generation is 1 + the highest of its
// parents' (1 without parents): versions are ordered by it, never by a
// clock.
struct Version {
    NomVersion nom;
    Contenu contenu;
    std::uint64_t generation = 1;
    std::vector<Changement> changements;  // one a parent, by the parent's name
};

inline constexpr std::uint32_t format_historique = 1;
// Pruning keeps the newest generations, and fewer when the file would pass
// its cap: a 64th of the newest list, within these bounds, so a save
// writes little more than the list. A larger file is not read.
inline constexpr std::uint64_t generations_gardees = 20000;
inline constexpr std::size_t taille_historique_min = std::size_t{1} << 20;
inline constexpr std::size_t taille_historique_max = std::size_t{64} << 20;
std::size_t plafond_historique(std::uint64_t memos) noexcept;

class Historique {
  public:
    // A version joins. One already known under that name takes the union:
    // every parent of either, the higher generation; of two changes from
    // one parent, the smaller one (by size, then bytes). So the same set of
    // versions is the same history, whatever the order they came in.
    void ajouter(Version v);
    // Every version of `autre` joins: two copies of the history merge.
    void unir(const Historique& autre);
    // Keeps the newest `generations_gardees` generations, then drops whole
    // oldest generations while the file would pass its cap. Reads only the
    // history: every computer prunes alike.
    void elaguer();

    const Version* trouver(NomVersion nom) const;
    std::size_t taille() const noexcept { return versions_.size(); }
    const std::map<NomVersion, Version>& versions() const noexcept { return versions_; }

    // Whether `ancetre` is `nom` or one of its ancestors. The graph's edges
    // go from a version to its known parents; a list that comes back to
    // bytes it held before makes a loop, and every walk ends all the same.
    bool est_ancetre(NomVersion ancetre, NomVersion nom) const;
    // Whether `nom` is its own ancestor: its list came back to bytes it
    // held before.
    bool sur_boucle(NomVersion nom) const;
    // The versions that are no other version's parent, by name.
    std::vector<NomVersion> tetes() const;
    // The best common ancestors of two versions: common ancestors of which
    // no other common ancestor descends (several after criss-cross
    // merges); by generation, newest first, then by name. Empty when either
    // is unknown, they share none, or a loop runs among those they share.
    std::vector<NomVersion> ancetres_communs(NomVersion a, NomVersion b) const;
    // The records of `cible` (in some order of its own) from those of the
    // known version `connu`, through the changes along the shortest path
    // between them. Nothing when there is no path or the result does not
    // hold the records `cible` was saved with.
    // Per record, how many more `vers` holds than `de`, from the changes
    // along the shortest path between them (in `ordre`, each record once,
    // as the path from `de` first meets it: the order a list that
    // descends from `de` added them in). Nothing when there is no path, or its
    // changes do not lead from the one's content to the other's.
    std::optional<Ecart> ecart(NomVersion de, NomVersion vers,
                               std::vector<const TTache*>* ordre = nullptr) const;
    std::optional<VecteurTaches> reconstruire(NomVersion connu, std::span<const TTache> taches,
                                              NomVersion cible) const;

  private:
    std::map<NomVersion, Version> versions_;
};

// `ecart` with a change on top: `retires` taken out, `ajoutes` put in
// (views into them are kept: they must outlive `ecart`).
void cumuler(Ecart& ecart, std::span<const TTache> retires, std::span<const TTache> ajoutes);
// The smallest change from `parent` to `enfant`, when `ecart` says how
// many more of each record `enfant` holds.
Changement changement_selon(NomVersion parent, Ecart ecart, std::span<const TTache> enfant);
Changement changement_selon(NomVersion parent, Ecart ecart, Troncons enfant);

// The version of `liste`, with the given changes from its parents (any
// order); its generation from the parents the history knows.
Version nouvelle_version(const Historique& historique, std::span<const TTache> liste,
                         std::vector<Changement> changements);
Version nouvelle_version(const Historique& historique, Troncons liste,
                         std::vector<Changement> changements);

// Versions, as roots, for the parents of `v` the history does not know (a
// list no program with a history saved: an older program's, a hand copy),
// so that what descends from them is known to; `v` then stands above them.
std::vector<Version> racines_inconnues(const Historique& historique, Version& v);

// The file's bytes: the same versions give the same bytes on every
// computer (by generation, then name).
std::vector<std::uint8_t> ecrire_historique(const Historique& historique);
// The same bytes handed on in order, through a bounded buffer: the file is
// never held whole besides the history.
using SortieOctets = std::function<void(std::span<const std::uint8_t>)>;
void ecrire_historique(const Historique& historique, const SortieOctets& sortie);

// The file written part after part, in the order the caller gives (by
// generation, then name): the header, then each part, made from a version
// or copied as another file holds it, its check passed there.
class EcritureHistorique {
  public:
    explicit EcritureHistorique(SortieOctets sortie);
    ~EcritureHistorique();
    EcritureHistorique(const EcritureHistorique&) = delete;
    EcritureHistorique& operator=(const EcritureHistorique&) = delete;
    void entete(std::uint64_t versions);
    void version(const Version& v);
    void part(std::span<const std::uint8_t> octets);
    void finir();

  private:
    struct Etat;
    std::unique_ptr<Etat> etat_;
};

// A part's bytes in the file, frame and check included.
std::size_t taille_part(const Version& v) noexcept;
// Whether a version is as the history keeps it: one change a parent, by
// the parent's name, none from itself. Its part is then written again
// byte for byte.
bool rangee(const Version& v) noexcept;

// What pruning weighs of a version.
struct MesureVersion {
    std::uint64_t generation;
    std::size_t octets;    // its part
    std::uint64_t nombre;  // records of its list
};
// The generation at and under which Historique::elaguer drops versions
// (0: none).
std::uint64_t seuil_elagage(std::span<const MesureVersion> versions);

enum class EtatHistorique {
    intact,
    vide,        // no bytes: no history yet
    inconnu,     // not a history of this format: nothing read
    trop_grand,  // over the cap: nothing read
    abime,       // a part failed its check: the parts before it kept
    tronque,     // ended inside a part or before the last: those before kept
};

struct LectureHistorique {
    Historique historique;
    EtatHistorique etat = EtatHistorique::intact;
    std::size_t octets_ecartes = 0;  // bytes not trusted and left out
};

// Never trusts a part it could not check, never allocates more than the
// bytes given, never raises on bad bytes.
LectureHistorique lire_historique(std::span<const std::uint8_t> octets);

// The same read a part at a time: `taille` bytes, got in order from
// `source` (up to n into p; fewer only at the end), one part held at a
// time; each checked part's version handed to `prendre` with the part's
// place and bytes, in the file's order. `lu` false: the source ended
// before `taille`, and nothing handed is to be trusted. Without `taches`,
// the changes handed hold their parents' names, not their records.
using SourceOctets = std::function<std::size_t(std::uint8_t* p, std::size_t n)>;
struct PartHistorique {
    std::size_t debut;
    std::span<const std::uint8_t> octets;
};
using PrendreVersion = std::function<void(Version&&, const PartHistorique&)>;
struct ParcoursHistorique {
    EtatHistorique etat = EtatHistorique::intact;
    std::size_t octets_ecartes = 0;
    bool lu = true;
};
ParcoursHistorique parcourir_historique(std::uint64_t taille, const SourceOctets& source,
                                        const PrendreVersion& prendre, bool taches = true);

// Where the other list comes from.
enum class Provenance {
    copie,  // a sync engine's conflict copy
    reste,  // a save's leftover
    table,  // this copy's table, named by its base (its records may differ)
};

enum class Issue {
    avance,        // one descends from the other: take the descendant
    trois_voies,   // fusionner_dans against `base`
    restauration,  // a known older list put back on purpose: the disk's wins
    reunion,       // no trusted base: fusionner_copie, as without a history
};

struct Decision {
    Issue issue = Issue::reunion;
    bool prendre_disque = true;  // for avance and restauration
    VecteurTaches base;          // for trois_voies, in some order
};

// How to merge the list on the medium with another. For the table,
// `base_autre` names its base and `autre` holds its records now.
// trois_voies: the caller runs fusionner_dans(disque, autre, retires,
// ajoutes) with the other's change from `base` (changement_entre). Several
// best ancestors make one base, the records all of them hold: a record
// none of the two lists removed since every one of them stays. Unless the
// issue is avance, the merge is saved as a version with both lists as
// parents, even when it is one side's bytes: that side has now seen the
// other's changes, and without the edge a later merge would take an older
// base and bring back what the other deleted.
Decision decider(const Historique& historique, std::span<const TTache> disque,
                 std::span<const TTache> autre, Provenance provenance,
                 std::optional<NomVersion> base_autre = std::nullopt);

// The merge the decision says: the descendant, the disk's list restored,
// fusionner_dans against the base, or fusionner_copie.
VecteurTaches fusionner_selon(const Decision& decision, std::span<const TTache> disque,
                              std::span<const TTache> autre);

}  // namespace qv
