#pragma once
// Limits on how long the program waits for another program. A machine too slow for the
// usual wait (a desktop test under heavy load) may name a longer one in the environment;
// never a shorter one, so a setting left behind cannot make the program give up sooner.
namespace veviva::limits {

// `limit`, or the seconds the environment variable `name` holds when they are longer.
double lengthenedBy(const char* name, double limit);

}  // namespace veviva::limits
