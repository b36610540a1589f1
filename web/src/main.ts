// The page's entry: small install modules, in order.
import './shell/settings/themes.css';
import './shell/settings/base.css';
import { installAgentSeams } from './agent/install';
import { installGenerationCore } from './media/installGenerationCore';
import { installUndoKeys } from './shell/controls/undo';
import { installHost } from './shell/installHost';
import { mountApp } from './shell/mountApp';
import { installReloadGuard } from './shell/reloadGuard';

installHost();
installReloadGuard();
installUndoKeys();
installAgentSeams();
installGenerationCore();
void mountApp();
