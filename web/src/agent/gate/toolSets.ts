// The tool sets the gate and the ledger decide by.

export const GENERATION_TOOLS: readonly string[] = ['gen_shot_grid', 'gen_shot_video', 'batch_generate', 'gen_asset_image', 'export_jianying'];

export const AWAITING_STAGE_TOOLS: readonly string[] = ['save_output', 'update_todos'];

export const READ_TOOLS: readonly string[] = [
  'list_skills',
  'read_skill',
  'list_dir',
  'read_file',
  'glob',
  'grep',
  'list_shots',
  'get_project_status',
  'ask_user',
  'review_gate',
  'list_projects',
  'update_todos',
  'save_memory',
  'get_run_log',
];

export const RETRY_SAFE_TOOLS: readonly string[] = [
  'get_project_status',
  'get_source_manifest',
  'read_source_chunks',
  'audit_assets',
  'audit_pages',
  'audit_asset_refs',
  'list_shots',
  'list_dir',
  'read_file',
  'glob',
  'grep',
  'list_skills',
  'read_skill',
  'web_search',
  'list_projects',
  'list_agents',
  'wait_agent',
];

export function needsApproval(name: string): boolean {
  return GENERATION_TOOLS.includes(name) || name === 'run_terminal' || name === 'run_temp_script' || name === 'open_folder' || name.startsWith('mcp__');
}

export const isRetrySafe = (name: string): boolean => RETRY_SAFE_TOOLS.includes(name);
