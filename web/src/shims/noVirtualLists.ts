// Stands in for the UI library's virtual-list dependency. The page's menus are short and never virtual
// (no picker passes the combobox's `virtual` option), so that code is left out of the bundle; should a
// menu ever ask for it, it fails at once rather than drawing a broken list.
export function useVirtualizer(): never {
  throw new Error('virtual lists are not part of this page');
}
