// What App keeps of each tab for the lifetime of the page (never stored): the tab's form state, and any
// other per-tab value a view hands over to its next visit.

export class FormStore {
  private readonly values = new Map<string, unknown>();

  get<T>(key: string): T | undefined {
    return this.values.get(key) as T | undefined;
  }

  set<T>(key: string, value: T): void {
    this.values.set(key, value);
  }

  // The saved value, which is forgotten: saved state wins once.
  take<T>(key: string): T | undefined {
    const value = this.values.get(key) as T | undefined;
    this.values.delete(key);
    return value;
  }

  has(key: string): boolean {
    return this.values.has(key);
  }
}
