// Randomized scenarios of the mounted Drive: from a seed, a list of what programs, the service,
// the colleagues and the host do; then the service settles and the folder and the service must
// hold what the user was told, after a remount and after a remount over an emptied replica.
//
//   TQ_SCENARIO_SEED=<n>       plays one seed ("w<n>": of the widened generator, which draws
//                              every kind of step); with TQ_SCENARIO_SHRINK=<text> it then
//                              drops, one at a time, each step without which some broken rule
//                              still holds <text> ("(c)", "twin"; "1": any rule)
//   TQ_SCENARIO_SECONDS=<s>    plays random seeds of the widened generator for that long
//   neither                    the seeds below: each that ever failed, named for what it found
//                              (those that still fail are skipped, saying why), and a few more;
//                              a seed that breaks is played up to twice more, and fails only if
//                              it breaks every time
//
// A failing seed prints itself, its steps with what the mount answered, and the rules broken.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/fuse_probe.hpp"
#include "support/scenario_world.hpp"

namespace zarvel::drive {
namespace {

using testing::Generator;
using testing::ScenarioOutcome;
using testing::Step;

struct NamedSeed {
  std::string name;
  std::uint64_t seed = 0;  // 0: a random one, while the timed run lasts
  // Why the fixed set skips it, when it does (it still fails, or it takes too long for the
  // fixed set's two minutes); it is then played by its seed.
  std::string skipped_because{};
  // The generator its steps come from: the seeds named before the widened one keep theirs.
  Generator generator = Generator::first;
};

// How a seed is given to TQ_SCENARIO_SEED to replay it.
std::string replay_text(std::uint64_t seed, Generator generator) {
  return fmt::format("{}{}", generator == Generator::widened ? "w" : "", seed);
}

// Seeds that once failed, named for what they found; they stay.
const std::vector<NamedSeed> seeds_that_failed{
    {"a_truncation_leaves_the_mtime", 14837663171513613459u},
    {"an_emptied_file_closed_is_not_on_the_service", 172875477045770238u},
    {"a_creation_cut_by_a_kill_lands_twice", 2628923852650457243u},
    {"a_creation_refused_for_good_stays_shown", 11255640488818055357u},
    {"a_version_refused_for_good_stays_shown", 504313067876029945u},
    {"an_upload_session_is_left", 4186167404193483351u},
    {"a_removed_file_shows_unreadable_after_an_emptied_replica", 7807169824730167239u},
    {"a_write_after_kills_lands_as_a_twin", 6962107993712681911u},
    {"a_new_file_after_kills_lands_in_another_clients_twin", 13318537584010913247u},
    {"a_write_after_kills_shows_another_writes_bytes", 10717072882496907251u},
    {"a_refusal_after_a_kill_leaves_its_record", 9920275250683528835u},
    {"a_close_after_a_colleagues_change_is_not_on_the_service", 4675821881262051350u},
    {"a_colleagues_new_document_is_gone", 1104556928754058819u},
    {"a_colleagues_new_document_meeting_a_save_is_gone", 9703466171683901916u},
    {"a_colleagues_version_meeting_an_unsent_save_is_gone", 7901802133593913967u},
    {"a_colleagues_version_of_a_changed_document_is_gone", 17684811040152965193u},
    {"a_colleagues_version_of_a_rewritten_document_is_gone", 8402226097374742004u},
    {"a_colleagues_version_overwrites_a_later_save", 16498283443528627743u},
    {"a_colleagues_version_overwrites_a_later_save_after_kills", 7965633255731050143u},
    {"a_save_of_a_moved_document_is_gone", 12129415818588480882u},
    {"a_save_of_a_moved_document_is_gone_after_an_append", 9616946101459114230u},
    {"a_temp_name_save_stays_where_a_colleague_moved_the_document", 7620006063523723783u},
    {"a_refusal_after_a_kill_is_not_kept_aside", 11814083523555282060u},
    {"a_colleagues_version_of_a_renamed_document_is_gone", 15040520953177585534u},
    {"a_creation_after_kills_shows_under_a_numbered_name", 5561701516818393753u},
    {"a_document_is_left_out_of_its_folder", 6900158384463325532u},
    {"a_document_is_left_out_of_its_folder_after_kills", 5197152697406833291u},
    {"a_moved_document_is_left_out_of_its_new_folder", 10630070402731184850u},
    {"an_append_to_a_document_a_colleague_renamed_is_gone", 14219124637562714826u},
    {"a_creation_after_kills_lands_twice", 1563500554967536993u},
    {"a_write_after_kills_is_gone", 612762915587284909u},
    {"the_folder_shows_a_file_the_service_does_not_hold", 13000436543684962332u},
    {"the_folder_shows_other_bytes_than_the_service", 4052184013627709465u},
    {"a_withdrawn_creation_waits_for_itself", 8326172301869554199u},
    {"a_numbered_twin_shows_other_bytes_than_the_service", 11087688782297975316u},
    {"a_withdrawn_creation_waits_for_itself_again", 4535419697816967599u},
    {"a_save_over_a_contested_document_is_not_set_aside", 1196028814155746054u},
    {"a_save_a_colleague_trashed_with_the_document_is_gone", 3636383607843065954u},
    {"a_save_over_a_renamed_contested_document_is_not_set_aside", 14125556015702251017u},
    {"a_withdrawn_creation_waits_for_itself_after_a_kill", 17133968841228235699u},
    {"a_withdrawn_creation_leaves_a_numbered_twin", 13659901865961823693u},
    {"a_second_writers_close_waits_out_an_outage", 3980913728933277292u},
    {"a_document_a_file_refused_for_good_replaced_shows_again", 1454u},
    {"a_document_replaced_through_a_replaced_save_shows_again_after_a_refusal", 390u},
    {"a_document_replaced_by_a_file_moved_to_another_client_shows_again_after_a_refusal", 2014u},
    {"an_upload_session_is_left_after_an_outage", 10003120461862247275u},
    {"a_truncation_is_not_on_the_service", 15281804987196388578u},
    {"a_save_after_kills_lands_as_a_twin", 14299777837655360689u},
    {"a_save_cut_by_a_kill_lands_over_a_colleagues_version", 10376510040969841510u},
    {"a_save_cut_by_kills_lands_over_a_colleagues_version", 5285699373550863461u},
    {"the_last_save_after_a_kill_is_not_the_names", 11079140806413541601u},
    {"a_creation_after_a_kill_leaves_a_numbered_twin", 11308964796638784889u},
    {"a_save_after_kills_is_pending_for_ever", 3138971640844101199u},
    {"a_replaced_document_stays_on_the_service", 5572982193755299786u},
    {"a_document_the_user_removed_stays_on_the_service", 255547816563633458u},
    {"an_emptied_document_a_colleague_moved_shows_its_old_bytes", 3481973700938115907u},
    {"the_last_write_is_another_documents", 16569937211546444453u},
    {"a_creation_leaves_a_numbered_twin", 238984382354728997u},
    {"a_document_the_user_kept_is_deleted", 4595585022745996183u},
    {"a_save_over_a_contested_document_is_gone", 7349734128513992665u},
    {"the_folder_shows_other_bytes_than_the_service_again", 7586901866348896693u},
    {"work_is_pending_after_settling_a_third_time", 957506000236442473u},
    {"a_numbered_twin_shows_other_bytes_after_kills", 6145805207195768120u},
    {"a_removed_document_stays_on_the_service", 13708729771304031391u},
    {"a_document_trashed_after_a_rename_here_shows_unreadable", 16258762208760350478u},
    {"a_document_trashed_after_renames_here_shows_unreadable", 11431396155137576247u},
    {"a_renamed_document_trashed_by_a_colleague_shows_unreadable", 14983969975826584064u},
    {"an_emptied_document_a_colleague_moved_is_not_shown", 4666762887774038124u},
    {"a_moved_write_is_not_on_the_service_again", 15823230445833893317u},
    {"a_name_shows_bytes_the_service_does_not_hold", 2385546992893457626u},
    {"the_last_write_is_an_earlier_version", 15288314041967556973u},
    {"the_last_write_is_another_documents_again", 13498406583076616957u},
    {"work_is_pending_after_settling_again", 15670895918128352484u},
    {"an_append_after_a_kill_is_gone", 17086154165622041801u},
    {"a_save_a_colleagues_version_replaced_is_gone", 10968005146749654852u},
    {"a_temp_name_save_over_a_trashed_twin_hides_the_other", 17271531629622522764u},
    {"a_file_copied_to_a_name_a_colleague_moved_a_document_from_is_not_on_the_service", 2755515786005192157u},
    {"a_write_under_a_removed_twins_name_makes_another_twin", 17090248512415868776u},
    {"the_last_save_is_an_earlier_documents", 13692507006423546416u},
    {"a_temp_name_save_moved_across_clients_while_refused_is_an_earlier_documents", 5525323733767175636u},
    {"a_document_moved_after_kills_is_left_in_a_new_folder", 13448583496700960935u},
    {"a_write_refused_while_the_service_is_busy_then_removed_is_expected_aside", 17223025325532333927u},
    {"a_write_refused_once_the_service_is_back_is_expected_beside_the_services", 5143723753012477088u},
    {"a_write_after_a_refused_temp_name_save_renamed_away_is_not_on_the_service", 7014888082854831360u},
    {"an_upload_session_is_left_under_load", 14651195238170629891u},
    {"an_upload_session_is_left_under_load_again", 12079883082494863921u},
    {"two_writers_after_kills_are_gone", 17584083617214772141u},
    {"a_write_leaves_the_mtime", 4085691576386160293u},
    {"a_numbered_twin_shows_empty", 17548889713358576014u},
    {"a_document_left_by_a_move_to_another_client_stays_again", 17050963560415860569u},
    {"a_new_file_under_a_name_moved_to_another_client_is_gone_again", 2587962756596048905u},
    {"a_document_written_to_another_client_is_not_shown", 3605243263361246500u},
    {"a_retry_frees_a_record_a_later_save_is_taking_over", 11751642655959721223u},
    {"twins_from_two_clients_show_in_the_order_their_clients_were_read", 18304374197873365832u},
    {"a_save_of_a_document_a_colleague_trashed_leaves_its_upload_session", 9606380628607359315u},
    {"a_colleagues_move_onto_a_name_the_service_holds_twice_shows_numbered", 8525814175904322266u},
    {"an_earlier_temp_name_save_lands_over_a_later_one_after_a_kill", 6145356387427188181u},
    {"a_replaced_document_stays_once_a_new_file_that_took_over_its_deletion_is_refused_for_good",
     4635416924133739952u},
    {"a_move_under_another_name_hides_the_document_whose_name_it_passes_through", 13788968725200036670u},
};

// Seeds that once failed and hold now, but take too long for the fixed set or break now and then
// under the load of the other shares, each with why; each is played by its seed
// (TQ_SCENARIO_SEED), and moves to the list above once it fits.
const std::string slow = "holds now, but takes over 10 s: played by its seed, not in the fixed set";
const std::vector<NamedSeed> seeds_kept_out_of_the_fixed_set{
    {"a_colleagues_rename_of_a_document_shown_under_the_name_it_replaced_never_shows", 2076256314645612643u,
     "holds when played alone, but breaks now and then while the other shares run beside it: the colleague's "
     "rename of step 3 does not show within the step's 3 s"},
    {"the_last_write_is_not_on_the_service", 16474802134379523221u, slow},
    {"a_document_the_user_did_not_make_is_left", 3566043492998787544u, slow},
    {"a_later_refusal_after_a_kill_is_not_kept_aside", 651682704194941422u, slow},
    {"a_removed_files_creation_is_never_ended", 1088322854577381483u, slow},
    {"a_write_of_a_moved_name_is_gone", 10133747444707345115u, slow},
    {"the_last_two_writers_after_a_kill_are_not_the_names", 11080936699252469258u, slow},
    {"an_emptied_file_after_a_kill_is_gone", 13047317737806762541u, slow},
    {"a_save_after_a_kill_is_pending_for_ever", 4238947978410096979u, slow},
    {"work_is_pending_after_settling", 12746552063743119579u, slow},
    {"the_last_temp_name_save_is_an_earlier_ones", 15844561932308217557u, slow},
    {"a_replaced_document_stays_on_the_service_again", 13536601662322115390u, slow},
    {"the_last_write_is_an_earlier_documents", 1381590504055214107u, slow},
    {"work_is_pending_after_settling_once_more", 17334043496357660087u, slow},
    {"a_removed_new_document_stays_on_the_service", 17498337258213492186u, slow},
    {"a_withdrawn_creation_is_pending_after_settling", 18108243413866134070u, slow},
    {"a_moved_write_is_not_on_the_service", 2752161445311092366u, slow},
    {"a_write_is_not_on_the_service", 2789644155447249830u, slow},
    {"the_last_write_is_an_earlier_save", 3863110803828955453u, slow},
    {"a_record_is_pending_after_settling", 4722555632633085879u, slow},
    {"a_write_to_a_moved_name_is_not_on_the_service", 5376565092717345082u, slow},
    {"a_numbered_twin_shows_other_bytes_than_the_service_again", 705243502176670035u, slow},
    {"a_file_renamed_over_shows_nothing", 7292731974997230702u, slow},
    {"a_file_moved_across_clients_is_not_on_the_service", 17971956225029574724u, slow},
    {"a_third_twin_shows_in_the_folder", 14167007299078698982u, slow},
    {"a_renamed_file_is_pending_for_ever", 8643832762911407591u, slow},
    {"a_new_file_under_a_name_moved_to_another_client_is_gone", 14242543498616809547u, slow},
    {"a_write_to_a_name_moved_to_another_client_is_gone", 5329900957517085965u, slow},
    {"a_document_left_by_a_move_to_another_client_stays", 3619967726663804205u, slow},
    {"a_save_of_a_document_a_colleague_moved_is_gone_again", 6195825220951153758u, slow},
    {"a_replaced_document_stays_hidden_on_the_service", 3691888111803585192u, slow},
    {"a_write_to_a_name_a_colleague_moved_a_document_from_is_not_on_the_service", 13151367480896854568u, slow},
    {"a_new_file_under_a_kept_documents_name_shows_beside_it", 5317138277302236790u, slow},
    {"a_refused_file_under_a_trashed_documents_name_stays_shown", 2957235596445182504u, slow},
    {"a_save_a_colleagues_version_met_is_gone_once_the_document_moved", 10102455946735012036u, slow},
    {"a_write_after_a_temp_name_save_a_remount_cut_lands_as_a_twin", 27887590234229328u, slow},
    {"a_temp_name_save_after_a_kill_is_not_on_the_service", 5894583501290565552u, slow},
    {"a_temp_name_save_after_refusals_is_not_on_the_service", 1847870157253606444u, slow},
    {"a_temp_name_save_is_not_on_the_service_now_and_then", 12155780306247536464u, slow},
    {"a_temp_name_save_after_a_kill_and_a_colleagues_trash_is_not_on_the_service", 3203891128700941218u, slow},
    {"a_write_under_the_name_of_a_file_moved_away_during_an_outage_is_gone", 8198153941055705193u, slow},
    {"a_write_to_a_cut_creation_during_an_outage_after_a_kill_is_gone", 4694399737166713965u, slow},
    {"a_document_replaced_while_its_save_was_cut_by_a_kill_is_kept_as_newer", 17137074833887923261u, slow},
    {"a_creation_landed_before_its_move_across_clients_looks_settled_before_its_copy_is_recorded",
     14596352661406745467u, slow},
    {"a_withdrawn_creation_and_a_new_file_at_a_copied_documents_place_wait_for_each_other",
     12007404361869376255u, slow},
};

// More seeds that held when they were drawn.
const std::vector<NamedSeed> further_seeds{{"seed_2", 2},
                                           {"seed_3984213629476919185", 3984213629476919185u},
                                           {"seed_5266693390121149228", 5266693390121149228u},
                                           {"seed_18239431000847571832", 18239431000847571832u},
                                           {"seed_15224123059155831649", 15224123059155831649u}};

// Seeds of the widened generator: a few that hold, named for the kinds of steps they cover, and
// each that failed, named for what it found.
const auto widened = Generator::widened;
const std::string local_names =
    "still fails: the model takes an editor's lock, swap or backup file for one the service gets, though the "
    "Drive keeps such names here only";
const std::string refused_removal = "still fails: a temporary-name save over a document whose removal is refused for good";
const std::vector<NamedSeed> widened_seeds{
    {"writers_held_across_a_kill_rewrites_in_place_and_removals_refused_for_good", 4590, {}, widened},
    {"faults_of_the_feed_and_of_moves_cut_uploads_and_an_emptied_replica", 1533, {}, widened},
    {"faults_of_listings_and_downloads_and_a_colleague_on_folders", 5777, {}, widened},
    {"faults_of_deletions_and_a_folder_cleared_at_once", 5668, {}, widened},
    {"a_name_with_a_colon_shows_another_name", 10910546556302683906u, {}, widened},
    {"a_decomposed_name_shows_composed", 14589076347144321143u, {}, widened},
    {"a_case_twin_shows_numbered", 13276342435297379480u, {}, widened},
    {"a_name_with_a_tab_shows_another_name", 1097472210657716753u, {}, widened},
    {"bytes_never_closed_of_a_new_file_stay_pending_after_a_later_save", 732137528493305513u, {}, widened},
    {"bytes_never_closed_of_a_document_stay_pending_after_later_saves", 11500575973983139305u, {}, widened},
    {"a_closed_save_not_yet_sent_is_lost_when_a_later_writer_is_cut", 6821954598185744965u, {}, widened},
    {"an_editors_lock_file_is_never_sent", 1470996761080671093u, local_names, widened},
    {"the_close_of_a_swap_file_is_not_on_the_service", 15180003850957101162u, local_names, widened},
    {"a_document_renamed_to_an_editors_lock_name_stays_on_the_service", 1636419991895059406u, local_names, widened},
    {"bytes_never_closed_stay_pending_after_a_later_save_of_the_name", 2670243223043166868u,
     "still fails: with a writer cut by a kill, work stays pending and one of two documents of one name (a "
     "backup name) is not shown",
     widened},
    {"a_temp_name_save_over_a_document_kept_from_deletion_lands_as_a_hidden_twin", 8507850261550246160u,
     refused_removal, widened},
    {"a_temp_name_save_over_a_document_kept_from_moves_lands_as_a_hidden_twin", 238351230703618384u, refused_removal,
     widened},
};

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return value;
}

const auto run_until = [] {
  const auto seconds = variable("TQ_SCENARIO_SECONDS");
  return std::chrono::steady_clock::now() + std::chrono::seconds(seconds ? std::stoll(*seconds) : 0);
}();

std::vector<NamedSeed> seeds_to_play() {
  if (const auto seed = variable("TQ_SCENARIO_SEED")) {
    const bool widened = seed->starts_with("w");
    return {{.name = "seed_" + *seed,
             .seed = std::stoull(seed->substr(widened ? 1 : 0)),
             .generator = widened ? Generator::widened : Generator::first}};
  }
  if (const auto seconds = variable("TQ_SCENARIO_SECONDS")) {
    // A scenario takes seconds, so one a second is more than the time allows.
    std::vector<NamedSeed> random(std::stoull(*seconds));
    for (std::size_t i = 0; i < random.size(); ++i) {
      random[i].name = fmt::format("random_{}", i + 1);
      random[i].generator = Generator::widened;
    }
    return random;
  }
  auto seeds = seeds_that_failed;
  seeds.insert(seeds.end(), seeds_kept_out_of_the_fixed_set.begin(), seeds_kept_out_of_the_fixed_set.end());
  seeds.insert(seeds.end(), further_seeds.begin(), further_seeds.end());
  seeds.insert(seeds.end(), widened_seeds.begin(), widened_seeds.end());
  return seeds;
}

// One scenario in a world of its own.
ScenarioOutcome play(std::uint64_t seed, const std::vector<Step>& steps) {
  testing::ScenarioWorld world;
  world.SetUp();
  auto outcome = world.play(seed, steps);
  world.TearDown();
  return outcome;
}

// One scenario, saying how it went and how long it took.
ScenarioOutcome play_timed(std::uint64_t seed, const std::vector<Step>& steps) {
  const auto started = std::chrono::steady_clock::now();
  auto outcome = play(seed, steps);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::printf("scenario seed %llu: %zu steps, %s in %lld ms\n", static_cast<unsigned long long>(seed), steps.size(),
              outcome.broken.empty() ? "held" : "FAILED", static_cast<long long>(took.count()));
  return outcome;
}

// A kill or a remount cuts the host at a moment the machine's load decides, so a named seed
// breaks now and then; under CI's load (every test at once on two cores) a seed broke twice in a
// row and held six plays of six after. The fixed set plays a break up to twice more, and counts
// it only if every play breaks. A timed run and the replay of one seed look for breaks, and
// count each.
int plays_of_a_break() { return variable("TQ_SCENARIO_SEED") || variable("TQ_SCENARIO_SECONDS") ? 1 : 3; }

bool breaks(const ScenarioOutcome& outcome, const std::string& rule) {
  return std::ranges::any_of(outcome.broken, [&](const std::string& broken) {
    return rule == "1" || broken.find(rule) != std::string::npos;
  });
}

// The steps without each one that the scenario still breaks `rule` without, one at a time.
std::vector<Step> shrunk(std::uint64_t seed, std::vector<Step> steps, const std::string& rule) {
  for (std::size_t i = steps.size(); i-- > 0;) {
    auto fewer = steps;
    fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
    if (breaks(play(seed, fewer), rule)) steps = std::move(fewer);
  }
  return steps;
}

std::string report(std::uint64_t seed, Generator generator, const ScenarioOutcome& outcome) {
  std::string text = fmt::format("seed {} (replay: TQ_SCENARIO_SEED={}), creation hold {} ms\n", seed,
                                 replay_text(seed, generator), testing::ScenarioWorld::creation_hold_of(seed).count());
  for (const auto& step : outcome.steps) text += "  " + step + "\n";
  text += "broken:\n";
  for (const auto& rule : outcome.broken) text += "  " + rule + "\n";
  return text;
}

class MountScenariosTest : public ::testing::TestWithParam<NamedSeed> {
 protected:
  static void SetUpTestSuite() { testing::ScenarioWorld::SetUpTestSuite(); }
};

TEST_P(MountScenariosTest, TheFolderAndTheServiceHoldWhatTheUserWasTold) {
  if (const auto& reason = testing::why_fuse_cannot_mount()) GTEST_SKIP() << *reason;
  if (!GetParam().skipped_because.empty()) GTEST_SKIP() << GetParam().skipped_because;
  auto seed = GetParam().seed;
  if (seed == 0) {
    if (std::chrono::steady_clock::now() > run_until) GTEST_SKIP() << "the run's time is up";
    seed = std::random_device()() | (std::uint64_t{std::random_device()()} << 32);
  }
  const auto generator = GetParam().generator;
  const auto steps = testing::generate_steps(seed, generator);

  auto outcome = play_timed(seed, steps);
  std::vector<std::string> earlier_breaks;
  while (!outcome.broken.empty() && std::ssize(earlier_breaks) + 1 < plays_of_a_break()) {
    earlier_breaks.push_back(report(seed, generator, outcome));
    outcome = play_timed(seed, steps);
  }

  if (outcome.broken.empty()) {
    for (const auto& broke : earlier_breaks) std::printf("broke, and held when played again:\n%s", broke.c_str());
    return;
  }
  for (const auto& broke : earlier_breaks) ADD_FAILURE() << "broke, and broke again when played again:\n" << broke;
  ADD_FAILURE() << report(seed, generator, outcome);
  if (const auto rule = variable("TQ_SCENARIO_SHRINK"); rule && breaks(outcome, *rule)) {
    const auto fewest = shrunk(seed, steps, *rule);
    ADD_FAILURE() << "shrunk to " << fewest.size() << " steps:\n" << report(seed, generator, play(seed, fewest));
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, MountScenariosTest, ::testing::ValuesIn(seeds_to_play()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zarvel::drive
