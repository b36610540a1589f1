// The configuration store (id "config"): the current `AppConfig`, its
// local-storage mirror, the file `app-config.json` in the host, and the relay
// of the browser mode. The current record is always normalised and is the
// same object as the runtime configuration.
import { defineStore } from 'pinia';
import { ref, toRaw } from 'vue';
import { isDesktopHost } from '@/host';
import {
  type AppConfig,
  FACTORY_PROMPT_AFFIX_PRESETS,
  configFileText,
  defaultAppConfig,
  normalizeAppConfig,
} from './appConfig';
import { readConfigFile, writeConfigFile } from './configFile';
import { relayBaseUrl, setRuntimeConfig } from './runtimeConfig';
import { STORAGE_KEYS, readLocal, writeLocal } from './storageKeys';
import { isObject } from './values';

/** A patch of the record; `compactionMode` is the old key that still sets the percent. */
export type ConfigPatch = Partial<AppConfig> & { compactionMode?: unknown } & Record<string, unknown>;

export const useConfigStore = defineStore('config', () => {
  const cfg = ref<AppConfig>(defaultAppConfig());
  setRuntimeConfig(cfg.value);

  function install(next: AppConfig): void {
    cfg.value = next;
    setRuntimeConfig(cfg.value);
  }

  function normalizedCurrent(): AppConfig {
    return normalizeAppConfig(toRaw(cfg.value));
  }

  /** Merges the patch over the record at the top level and normalises the result. */
  function apply(patch: ConfigPatch): void {
    const base: Record<string, unknown> = { ...toRaw(cfg.value) };
    // The old mode decides the percent only when the patch does not name one.
    if ('compactionMode' in patch && !('compactionThresholdPercent' in patch)) delete base.compactionThresholdPercent;
    install(normalizeAppConfig({ ...base, ...patch }));
  }

  function loadLocal(): void {
    const text = readLocal(STORAGE_KEYS.config);
    if (!text) return;
    try {
      const value: unknown = JSON.parse(text);
      if (isObject(value)) apply(value);
    } catch {
      // A damaged mirror is ignored; the file or the defaults stand.
    }
  }

  function writeMirror(record: AppConfig): void {
    writeLocal(STORAGE_KEYS.config, JSON.stringify(record));
  }

  /** Writes the file; rejects with the write's error. Writes reach the file in call order. */
  function saveDesktop(): Promise<void> {
    return writeConfigFile(configFileText(normalizedCurrent()));
  }

  /** Normalises, writes the mirror and, in the host, starts a file write without waiting. */
  function saveLocal(): void {
    const record = normalizedCurrent();
    install(record);
    writeMirror(record);
    if (isDesktopHost()) saveDesktop().catch(() => {});
  }

  /** Applies `app-config.json`; false for a missing, unreadable or non-object file. */
  async function loadDesktop(): Promise<boolean> {
    const read = await readConfigFile();
    if (read.kind !== 'ok') return false;
    apply(read.value);
    return true;
  }

  async function loadServer(): Promise<boolean> {
    const base = relayBaseUrl();
    if (!base) return false;
    try {
      const res = await fetch(`${base}/config`, { cache: 'no-store' });
      if (!res.ok) return false;
      const body: unknown = await res.json();
      if (!isObject(body) || !isObject(body.cfg) || Object.keys(body.cfg).length === 0) return false;
      apply(body.cfg);
      saveLocal();
      return true;
    } catch {
      return false;
    }
  }

  async function saveServer(): Promise<void> {
    const base = relayBaseUrl();
    if (!base) return;
    try {
      await fetch(`${base}/config`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ cfg: normalizedCurrent() }),
      });
    } catch {
      // The relay is a convenience of the browser mode; the mirror holds the record.
    }
  }

  /** Normalises, writes the mirror, then the file (host) or the relay (browser). */
  async function save(): Promise<void> {
    const record = normalizedCurrent();
    install(record);
    writeMirror(record);
    try {
      if (isDesktopHost()) await saveDesktop();
      else await saveServer();
    } finally {
      setRuntimeConfig(cfg.value);
    }
  }

  /** Seeds each factory preset once; a preset the user deleted stays deleted. */
  async function seedFactoryPresets(): Promise<void> {
    const presets = [...cfg.value.promptAffixPresets];
    const seeded = [...cfg.value.seededPromptAffixPresetIds];
    let changed = false;
    for (const preset of FACTORY_PROMPT_AFFIX_PRESETS) {
      if (seeded.includes(preset.id)) continue;
      const clash = presets.some(
        (p) =>
          p.id === preset.id ||
          (p.kind === preset.kind &&
            p.position === preset.position &&
            p.name.toLowerCase() === preset.name.toLowerCase()),
      );
      if (!clash) presets.push({ ...preset });
      seeded.push(preset.id);
      changed = true;
    }
    if (!changed) return;
    apply({ promptAffixPresets: presets, seededPromptAffixPresetIds: seeded });
    await save().catch(() => {});
  }

  /** The load sequence of the page's start; never rejects. */
  async function init(): Promise<void> {
    try {
      loadLocal();
      if (isDesktopHost()) {
        // A missing or bad file is replaced by the current record (the bad one is kept aside first).
        if (!(await loadDesktop())) await saveDesktop().catch(() => {});
      } else {
        await loadServer();
      }
      await seedFactoryPresets();
    } catch {
      // Nothing here may stop the page from starting.
    }
    setRuntimeConfig(cfg.value);
  }

  return { cfg, apply, loadLocal, saveLocal, loadDesktop, saveDesktop, loadServer, saveServer, save, init };
});
