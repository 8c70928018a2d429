// The models Claude Desktop can run through a gateway: only full Claude model names, ordered by family
// (fable, opus, sonnet, haiku, then the rest) and, within a family, in descending natural order.

const PREFIX = 'anthropic/';
const FAMILIES = ['fable', 'opus', 'sonnet', 'haiku'];
const FULL_NAME = /^claude-(?:sonnet|opus|haiku|fable|mythos)-[0-9]/;

function withoutPrefix(name: string): string {
  return name.startsWith(PREFIX) ? name.slice(PREFIX.length) : name;
}

function familyRank(name: string): number {
  const rank = FAMILIES.indexOf(withoutPrefix(name).split('-')[1] ?? '');
  return rank < 0 ? FAMILIES.length : rank;
}

// Natural order: runs of digits compared by value, everything else by code unit; a proper prefix first.
export function naturalCompare(a: string, b: string): number {
  const runs = /(\d+|\D+)/g;
  const left = a.match(runs) ?? [];
  const right = b.match(runs) ?? [];
  for (let i = 0; i < Math.min(left.length, right.length); i++) {
    const x = left[i];
    const y = right[i];
    if (x === y) continue;
    const numeric = /^\d/.test(x) && /^\d/.test(y);
    if (numeric) {
      // By value without leaving the safe integers: strip leading zeros, then length, then digits.
      const xs = x.replace(/^0+(?=\d)/, '');
      const ys = y.replace(/^0+(?=\d)/, '');
      if (xs.length !== ys.length) return xs.length - ys.length;
      if (xs !== ys) return xs < ys ? -1 : 1;
      if (x.length !== y.length) return x.length - y.length;
      continue;
    }
    return x < y ? -1 : 1;
  }
  return left.length - right.length;
}

// Within a family: the names in descending natural order (the "anthropic/" prefix is part of the name).
function descending(a: string, b: string): number {
  return naturalCompare(b, a);
}

// Whether `name`, after an optional "anthropic/" prefix, is "claude-", a family word, "-" and a digit.
export function isDesktopModel(name: string): boolean {
  return FULL_NAME.test(withoutPrefix(name));
}

// The full Claude model names of `names` (a list as the native side answered it), each once, by family
// and in descending natural order within a family.
export function desktopModels(names: unknown): string[] {
  if (!Array.isArray(names)) return [];
  const kept = [...new Set(names.filter((name): name is string => typeof name === 'string' && isDesktopModel(name)))];
  return kept.sort((a, b) => familyRank(a) - familyRank(b) || descending(a, b));
}

// The model a configuration uses when none is given: the sonnet name greatest in natural order, else the
// first of the list.
export function defaultDesktopModel(models: readonly string[]): string | null {
  const sonnets = models.filter((name) => name.includes('claude-sonnet-'));
  if (sonnets.length > 0) return [...sonnets].sort(descending)[0];
  return models[0] ?? null;
}
