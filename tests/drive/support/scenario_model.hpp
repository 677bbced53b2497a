#pragma once

// What the user of a mounted Drive was told, step by step, and so what the folder and the
// service must hold once the service settled: the last closed bytes of every name, the
// documents that must still be there (the user neither removed nor replaced them), the bytes
// refused for good that the host keeps aside, and the versions that met a colleague's change
// and must both survive somewhere.
//
// Where two changes met so that more than one outcome keeps every rule (a colleague's version
// over a save not yet sent, then the user acting on that name again), the name is "tangled":
// no content is expected of it, and the checks that hold whatever the outcome (the folder
// shows what the service holds, nothing is pending for ever) still apply.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zarvel::drive::testing {

// When the service's refusal for good of a write comes.
enum class Refusal { answered, awaited };

enum class FileState {
  agreed,     // shows `bytes` in the folder and on the service
  refused,    // the service refused it for good: the folder shows what the service has
  contested,  // a colleague's change met a save not yet sent: see survivors()
  tangled,    // nothing is expected of it
};

struct ExpectedFile {
  std::string bytes{};
  // The service's document this file is, while the user has neither removed nor replaced it.
  std::optional<std::string> id{};
  bool written = false;  // by the user, in this scenario
  FileState state = FileState::agreed;
  // The places this file took by a rename over what was there, and the places it left for
  // another client, wherever it went since: until the file reaches the service, what it replaced
  // or left waits for it, and shows again if the service refuses it for good.
  std::set<std::string> took_over{};
};

// Bytes that must be somewhere on the service or kept aside, and why.
struct Survivor {
  std::string path;  // where the user has it: a change of the user's there ends it
  std::string bytes;
  std::string why;
  // The colleague's document, when these are a colleague's bytes: the colleague's own trashing
  // of it ends them too.
  std::optional<std::string> colleague_document{};
  // The document these are a save of, when they are the user's: they go where it is moved.
  std::optional<std::string> save_of{};
};

class ScenarioModel {
 public:
  // The service's first documents and folders.
  ScenarioModel();

  // What the user did and was told succeeded.
  void wrote(const std::string& path, std::string bytes);
  void renamed(const std::string& from, const std::string& to);
  // A folder of the user's renamed in its own folder, with every file in it.
  void renamed_folder(const std::string& from, const std::string& to);
  void unlinked(const std::string& path);
  void made_folder(const std::string& path);
  void removed_folder(const std::string& path);
  // The user wrote `bytes` at `path` and the service refused them for good: at once
  // (`answered`), or, written while it answered every edit busy, once it is back (`awaited`).
  void refused(const std::string& path, std::string bytes, Refusal refusal);
  // Whatever the outcome, nothing is expected of the name any more.
  void tangle(const std::string& path);
  // A program opened `path` for writing and holds it open: what it and others write there is
  // sent once it closes it (released), and never when the mount ends first (cut): the name
  // then holds its last closed bytes again.
  void held_open(const std::string& path);
  void released(const std::string& path);
  void cut(const std::string& path);
  // The replica went with what the host still owed the service: what the user wrote and
  // removed may or may not have reached it.
  void replica_emptied();
  // The service refuses for good every deletion, move and rename of the document `id` at
  // `path`, holding the bytes whose digest is `sha256`: a removal or rename of it by the user
  // ends undone, the document showing again where it was.
  void refused_removal(const std::string& path, const std::string& id, const std::string& sha256);
  // The user wrote there bytes whose outcome is not known: tangled, and what survived there
  // before is the user's to change.
  void rewrote(const std::string& path);

  // The service holds the document `id` at `path` with these bytes: a file of the user's in
  // the same client that holds them alone is that document from now on, unless it is a document
  // the user removed or replaced that still holds what it held then: a copy of it holds the same
  // bytes, and the document goes once its owed deletion is made. One that took a save through a
  // temporary name holds the new bytes, and is the file's.
  void found_on_the_service(const std::string& path, const std::string& id, const std::string& sha256);

  // What a colleague did on the service to the document `id`, found at `path` holding the
  // bytes whose digest is `sha256`.
  void colleague_version(const std::string& path, const std::string& id, const std::string& sha256,
                         std::string bytes);
  void colleague_moved(const std::string& path, const std::string& id, const std::string& sha256,
                       const std::string& to);
  void colleague_trashed(const std::string& path, const std::string& id, const std::string& sha256);
  // A colleague made the document `id` holding `bytes` at `path`.
  void colleague_created(const std::string& path, const std::string& id, std::string bytes);
  // A colleague moved or trashed the folder `from` (to nowhere): the user's files below it that
  // the service does not hold as they are meet it in ways the model does not follow.
  void colleague_moved_folder(const std::string& from, const std::optional<std::string>& to);

  const std::map<std::string, ExpectedFile>& files() const { return files_; }
  const std::set<std::string>& folders() const { return folders_; }
  const std::vector<Survivor>& survivors() const { return survivors_; }
  const std::vector<std::string>& kept_aside() const { return kept_aside_; }
  std::optional<std::string> bytes_of(const std::string& path) const;
  // Whether a name of the folder met a colleague's change or is tangled: the Drive's
  // numbered names may show there.
  bool unsettled_folder(const std::string& folder) const;
  // Whether what the user replaced at `path` may show there again: the file that replaced it
  // was refused for good, maybe before it reached the service.
  bool restored(const std::string& path) const { return restored_.contains(path); }
  // Bytes written while a program held their file open that the mount ended before it closed.
  const std::vector<std::string>& never_closed() const { return never_closed_; }
  // Whether the host rightly keeps bytes never closed under the name: a file of that name was
  // cut while held open, and no save of the user's meant to land there since, nor a removal or
  // rename of it (a save refused for good leaves them).
  bool keeps_unclosed(const std::string& name) const;
  // Whether the folder may show `path` while the service does not hold it: a file of the user's
  // whose rename the service refused for good keeps its bytes under its name.
  bool kept_unsent(const std::string& path) const { return kept_unsent_.contains(path); }
  // Whether the folder may show `path` while the service does not hold it: bytes never closed
  // of a file cut while held open, which the host lists at their place until a save of the
  // name or a removal ends them.
  bool lists_unclosed(const std::string& path) const { return cut_.contains(path); }

 private:
  // How a colleague's change to a document meets what the user has.
  enum class Meeting {
    removed,    // the user removed the name, which the service still held
    elsewhere,  // the user has the document under another name
    landed,     // the user's last bytes of the name are the document's
    unsent,     // the user's last bytes of the name are not sent yet
    other,      // the user's name is another file now, not sent yet
  };
  Meeting meeting(const std::string& path, const std::string& id, const std::string& sha256) const;
  std::optional<std::string> path_of(const std::string& id) const;
  // A user's change at the path ends what was expected to survive there.
  void touched(const std::string& path);
  // A colleague changed the document `id` that held the bytes whose digest is `sha256`: what it
  // held, the colleague's own or a save of the user's that reached it, is theirs to replace.
  void replaced_by_a_colleague(const std::string& id, const std::string& sha256);
  // The user removed or replaced `file`: the document it was is theirs no more.
  void left(const ExpectedFile& file);
  void contest(const std::string& path, std::vector<Survivor> survivors);
  // Whether the service refuses to delete, move or rename the document `file` is, for good.
  bool unremovable(const ExpectedFile& file) const;
  // Whether a new file of the user's at `path` meets a document kept there (kept_newer_).
  bool arrives_beside_a_kept_document(const std::string& path) const;

  std::map<std::string, ExpectedFile> files_;
  std::set<std::string> folders_;
  std::vector<Survivor> survivors_;
  std::vector<std::string> kept_aside_;
  // By path, the bytes of an awaited refusal: removed or written over before the service is
  // back to refuse them, they are never refused, and nothing is kept aside.
  std::map<std::string, std::string> awaited_refusals_;
  std::set<std::string> unsettled_folders_;
  std::set<std::string> restored_;
  // The documents the user removed or replaced, and the digest of what each held then.
  std::map<std::string, std::string> left_;
  // Documents the user replaced that a colleague saved a newer version of before the
  // replacement reached the service, by id, with the name each shows again under: the service
  // keeps them, so a new file of the user's under that name shows beside, numbered.
  std::map<std::string, std::string> kept_newer_;
  // By path held open, what the name held before, if anything, and every content it had since.
  struct Held {
    std::optional<ExpectedFile> before;
    std::vector<std::string> contents;
  };
  std::map<std::string, Held> held_;
  std::vector<std::string> never_closed_;
  std::set<std::string> cut_;  // paths whose bytes never closed the host keeps
  // Documents whose deletion, move and rename the service refuses for good, and the names
  // where they show again after the user removed or renamed them: the user's next change there
  // meets the document coming back.
  std::set<std::string> unremovable_;
  std::set<std::string> coming_back_;
  std::set<std::string> kept_unsent_;
};

}  // namespace zarvel::drive::testing
